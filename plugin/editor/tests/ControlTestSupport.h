#pragma once
// Test support for the editor's controls: a frame drawn into memory whose
// editor gives a chosen knob mode, a listener recording what controls
// report, and skin bitmaps drawn by the test (solid or film strips whose
// frames differ in colour).
#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KEditorServices.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CControl.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/VSTGUIEditorInterface.h"
#include "platform/vstgui/testing/TestPictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace controltest {

// The plug-in editor as the controls see it through their frame: the knob
// mode the host gave, the panel part and the remote model.
class ModeEditor : public VSTGUIEditorInterface, public KEditorServices {
public:
    int32_t getKnobMode() const override { return mode; }
    KBitmapManager* getBitmapManager() override { return nullptr; }
    KRemoteModel* getRemoteModel() override { return model; }
    CControlListener* getControlListener() override { return nullptr; }
    long getPanelPart() const override { return panelPart; }
    CParameterInstance* getParameterInstance(CView*) override { return nullptr; }
    int32_t mode = 2;
    long panelPart = 0;
    KRemoteModel* model = nullptr;
};

// What controls report: every value in order, and the edit gestures.
class Recorder : public CControlListener {
public:
    void valueChanged(CControl* control) override { values.push_back(control->getValue()); }
    void controlBeginEdit(CControl*) override { events.push_back("begin"); }
    void controlEndEdit(CControl*) override { events.push_back("end"); }
    std::vector<float> values;
    std::vector<std::string> events;
};

// Frame k of a strip: its own colour, so the drawn frame can be read back.
inline CColor FrameColour(int k)
{
    return CColor{static_cast<uint8_t>(k * 4 % 256), static_cast<uint8_t>(255 - k * 4 % 256), 100, 255};
}

class ControlFixture : public ::testing::Test {
public:
    ControlFixture() { frame = new CFrame(CRect(0, 0, 200, 200), nullptr, &editor); }
    ~ControlFixture() override
    {
        frame->forget();
        for (KBitmap* bitmap : bitmaps)
            bitmap->forget();
    }

    // A skin bitmap of width x height filled with one colour.
    KBitmap* Solid(const CColor& colour, CCoord width = 10, CCoord height = 10)
    {
        platform::vstgui::test::Picture picture(width, height, colour);
        return Keep(picture);
    }
    // A strip of `frames` frames of width x height, frame k in FrameColour(k).
    KBitmap* Strip(int frames, CCoord width = 10, CCoord height = 10)
    {
        platform::vstgui::test::Picture picture(width, height * frames);
        for (int k = 0; k < frames; ++k)
            picture.Fill(CRect(0, height * k, width, height * (k + 1)), FrameColour(k));
        return Keep(picture);
    }
    KBitmap* Keep(const platform::vstgui::test::Picture& picture)
    {
        const std::string path = "/skin" + std::to_string(bitmaps.size()) + ".png";
        EXPECT_TRUE(picture.Save(path));
        CBitmap loaded;
        EXPECT_TRUE(loaded.loadFromPath(path.c_str()));
        bitmaps.push_back(new KBitmap(loaded));
        return bitmaps.back();
    }
    // The frame's picture at a point, after a redraw.
    CColor At(CCoord x, CCoord y)
    {
        frame->setDirty(true);
        frame->idle();
        return frame->getContext()->getPoint(CPoint(x, y));
    }
    // Moves the mouse without a button.
    void Hover(CCoord x, CCoord y)
    {
        CPoint where(x, y);
        frame->onMouseMoved(where, 0);
    }

    platform::test::TempRoot root;
    ModeEditor editor;
    Recorder recorder;
    CFrame* frame = nullptr;
    std::vector<KBitmap*> bitmaps;
};

} // namespace controltest
