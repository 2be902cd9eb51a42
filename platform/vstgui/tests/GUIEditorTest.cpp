/*
 * Checks both directions of an editor's work: calls from the host go through the editor to the
 * frame and its view, and edit calls go from the editor out to the host callback. The callback is
 * a plain function without a context of its own, so it records into the global gRequests, which a
 * test must clear before it compares.
 */
#include "platform/vst2/AudioEffectX.h"
#include "platform/vstgui/AEffGUIEditor.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<std::pair<VstInt32, VstInt32>> gRequests;

VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float)
{
    gRequests.emplace_back(opcode, index);
    return 0;
}

struct Effect : AudioEffectX {
    Effect() : AudioEffectX(Host, 1, 0) {}
    void processReplacing(float**, float**, VstInt32) override {}
};

struct Editor : AEffGUIEditor {
    explicit Editor(Effect* effect) : AEffGUIEditor(effect)
    {
        // ERect runs top, left, bottom, right while CRect runs left, top, right, bottom, so both
        // lines describe an area 40 wide and 30 high.
        rect = ERect{0, 0, 30, 40};
        mFrame = new CFrame(CRect(0, 0, 40, 30), nullptr, this);
    }
    // Releases the creation reference, and with it the views added to the frame.
    ~Editor() override { mFrame->forget(); }
};

// A view that idles its editor while it draws and takes the wheel.
struct Reentrant : CView {
    Reentrant(AEffGUIEditor* e) : CView(CRect(0, 0, 40, 30)), editor(e) {}
    void draw(CDrawContext*) override
    {
        ++draws;
        // Calls back into the idle that is drawing this view. If the editor did not return at
        // once, drawing would recurse; the test expects one draw.
        editor->idle();
    }
    bool onWheel(const CPoint& where, float distance, const long&) override
    {
        wheel.emplace_back(where, distance);
        return true;
    }
    AEffGUIEditor* editor;
    int draws = 0;
    std::vector<std::pair<CPoint, float>> wheel;
};

TEST(GUIEditor, ServesTheHostsCallsThroughTheFrame)
{
    Effect effect;
    auto* editor = new Editor(&effect);
    ERect* rect = nullptr;
    ASSERT_TRUE(editor->getRect(&rect));
    EXPECT_EQ(rect->right, 40);
    EXPECT_EQ(rect->bottom, 30);

    auto* view = new Reentrant(editor);
    EXPECT_TRUE(editor->getFrame()->addView(view));
    editor->idle(); // the view's own idle call returns at once
    EXPECT_EQ(view->draws, 1);

    CPoint where(12, 7);
    // onWheel is given a distance but no position, so the editor takes the place from this last
    // move: the view receives (12,7).
    editor->getFrame()->onMouseMoved(where, 0);
    EXPECT_TRUE(editor->onWheel(-1.f));
    ASSERT_EQ(view->wheel.size(), 1u);
    EXPECT_EQ(view->wheel[0].first, where);
    EXPECT_EQ(view->wheel[0].second, -1.f);

    EXPECT_TRUE(editor->setKnobMode(AEffGUIEditor::kLinearMode));
    EXPECT_EQ(editor->getKnobMode(), AEffGUIEditor::kLinearMode);

    // Drops whatever was asked of the host before, so that just the two edit requests are
    // compared.
    gRequests.clear();
    editor->beginEdit(4);
    editor->endEdit(4);
    EXPECT_EQ(gRequests, (std::vector<std::pair<VstInt32, VstInt32>>{{audioMasterBeginEdit, 4}, {audioMasterEndEdit, 4}}));
    delete editor;
}

} // namespace
