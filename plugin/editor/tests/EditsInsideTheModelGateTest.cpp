// The editor's edits of the model on the main thread while the host's audio
// thread is inside the model's gate with a host value: the edit waits for
// it (stopped at the gate's seam points, no timing) and lands after it.
#include "plugin/editor/CVSTEditor.h"
#include "plugin/editor/KViewManager.h"
#include "plugin/editor/tests/EditorTestPlugIn.h"
#include "plugin/editor/tests/SkinTestBundle.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/VSTAutomation.h"
#include "plugin/model/tests/GateSeam.h"
#include "platform/vstgui/CImageParent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using Point = CModelGate::Point;
constexpr int kSlot = 0;
constexpr int kHostPart = 1;
constexpr int kEditedPart = 2;

class EditsInsideTheModelGate : public skintest::SkinBundle {
protected:
    void SetUp() override
    {
        skintest::SkinBundle::SetUp();
        plugIn.model.gate = &gate;
        cutoff = plugIn.model.Add("Filter/Cutoff", 127);
        AddFile("editor.xml", "<Editor version='1'><Frame><Knob Parameter='Filter/Cutoff' Part='2'/></Frame></Editor>");
        editor = new CVSTEditor(&plugIn);
        editor->open(window.handle());
        automation.assign(kSlot, cutoff->getInstance(kHostPart));
    }
    void TearDown() override
    {
        automation.assign(kSlot, nullptr);
        delete editor;
    }
    CControl* knob()
    {
        auto range = plugIn.views.findByParameter(cutoff);
        return range.first == range.second ? nullptr : static_cast<CControl*>(range.first->second->getView());
    }

    edittest::TestRows rows;
    edittest::TestPlugIn plugIn;
    CModelGate gate;
    CVSTAutomation automation {nullptr, &gate};
    CParameter* cutoff = nullptr;
    CImageParent window;
    CVSTEditor* editor = nullptr;
};

// A knob's edit (the editor's value change, through its row) while the
// audio thread is inside a host value: the edit waits for it, then lands,
// and the host value stays (before, the editor wrote the model outside the
// gate, during the host value). The knob shows another part than the host
// value's, so the host value's cast does not move it.
TEST_F(EditsInsideTheModelGate, AnEditWaitsForTheHostValueInsideAndLandsAfterIt)
{
    CControl* control = knob();
    ASSERT_NE(nullptr, control);
    CParameterInstance* hosted = cutoff->getInstance(kHostPart);
    CParameterInstance* edited = cutoff->getInstance(kEditedPart);
    GateSeam seam(gate);
    seam.stopAt(Point::kHostValueInside);
    std::thread audio([&] { automation.setHostValue(kSlot, 32.0f / 127.0f); });
    seam.waitFor(Point::kHostValueInside);
    std::atomic<bool> done {false};
    std::thread main([&] {
        control->setValue(96.0f / 127.0f);
        editor->valueChanged(control);
        done = true;
        seam.poke();
    });
    EXPECT_TRUE(seam.waitFor(Point::kHolderWaits, [&] { return done.load(); })) << "the edit waits";
    EXPECT_FALSE(done);
    EXPECT_EQ(0, edited->getValue()) << "the edit waits before its write";
    seam.release(Point::kHostValueInside);
    audio.join();
    main.join();
    EXPECT_EQ(32, hosted->getValue()) << "the host value";
    EXPECT_EQ(96, edited->getValue()) << "the edit";
}

} // namespace
