// The editor against the host's audio thread inside the model's gate: its
// edits of the model and the changes of its listener lists wait for a host
// value inside (stopped at the gate's seam points, no timing), and what a
// host value changes reaches its views on the main thread, never on the
// audio thread.
#include "plugin/editor/CVSTEditor.h"
#include "plugin/editor/KViewManager.h"
#include "plugin/editor/tests/EditorBehindTheGate.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/VSTAutomation.h"
#include "plugin/model/tests/GateSeam.h"
#include "platform/vstgui/CImageParent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <ostream>
#include <thread>

namespace {

using Point = CModelGate::Point;
using edittest::EditorBehindTheGate;
constexpr int kSlot = EditorBehindTheGate::kSlot;

class EditsInsideTheModelGate : public EditorBehindTheGate {
protected:
    static constexpr int kHostPart = 1;
    static constexpr int kEditedPart = 2;

    void SetUp() override
    {
        EditorBehindTheGate::SetUp();
        cutoff = plugIn.model.Add("Filter/Cutoff", 127);
        Layout("<Knob Parameter='Filter/Cutoff' Part='2'/>");
        EXPECT_TRUE(editor->open(window.handle()));
        automation.assign(kSlot, cutoff->getInstance(kHostPart));
    }

    CParameter* cutoff = nullptr;
};

// A knob's edit (the editor's value change, through its row) while the
// audio thread is inside a host value: the edit waits for it, then lands,
// and the host value stays (before, the editor wrote the model outside the
// gate, during the host value). The knob shows another part than the host
// value's, so the host value's cast does not move it.
TEST_F(EditsInsideTheModelGate, AnEditWaitsForTheHostValueInsideAndLandsAfterIt)
{
    CControl* control = Control(cutoff);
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

// A host value on the filter mode changes three things the editor shows:
// the mode's knob, the condition "Near" (mode 0) that shows a knob, and the
// enabled state of the cutoff, which follows "Near".
class TheEditorAndAHostValue : public EditorBehindTheGate {
protected:
    void SetUp() override
    {
        EditorBehindTheGate::SetUp();
        mode = plugIn.model.Add("Filter/Mode", 3);
        cutoff = plugIn.model.Add("Filter/Cutoff", 127);
        panel = plugIn.model.Add("Multi Parameters/Panel Part", 15);
        near = plugIn.model.AddCondition("Near", mode, 0);
        near->addListener(cutoff);
        automation.assign(kSlot, mode->getInstance(0));
        Layout("<Knob Parameter='Filter/Mode'/><Knob Parameter='Filter/Cutoff'/><Knob Condition='Near'/>");
    }
    KControlEx* Conditioned()
    {
        auto range = plugIn.views.findByCondition(near);
        return range.first == range.second ? nullptr : range.first->second->getControl();
    }
    void HostValue(float value)
    {
        std::thread audio([&] { automation.setHostValue(kSlot, value); });
        audio.join();
    }

    CParameter* mode = nullptr;
    CParameter* cutoff = nullptr;
    CParameter* panel = nullptr;
    CCondition* near = nullptr;
};

// What the host value changed stays as it was on the audio thread (before,
// the cast moved the views there while the main thread drew them) and shows
// at the editor's next timer tick; after more changes than the editor notes
// between two ticks every view is brought to the model.
TEST_F(TheEditorAndAHostValue, MovesTheViewsOnlyAtTheEditorsTimer)
{
    EXPECT_TRUE(editor->open(window.handle()));
    struct Shown {
        const char* what;
        std::function<bool()> moved;
    };
    const Shown shown[] = {
        {"the mode's value", [&] { return std::abs(Control(mode)->getValue() - 1.0f / 3.0f) < 1e-6f; }},
        {"the condition", [&] { return !Conditioned()->isVisible(); }},
        {"the cutoff's enabled state", [&] { return !Control(cutoff)->getMouseEnabled(); }},
    };
    const struct {
        const char* name;
        size_t earlierChanges; // noted on the audio thread before the host value
    } cases[] = {
        {"noted", 0},
        {"too many to note", CVSTEditor::kPendingViewUpdates},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mode->setValue(0, 0, false); // on the main thread: shown at once
        for (const Shown& s : shown)
            ASSERT_FALSE(s.moved()) << s.what;
        std::thread audio([&] {
            CModelGate::Visit visit(gate);
            for (size_t i = 0; i < c.earlierChanges; ++i)
                cutoff->CastSignal(static_cast<CNotificationCaster*>(cutoff), 0);
            automation.setHostValue(kSlot, 1.0f / 3.0f);
        });
        audio.join();
        ASSERT_EQ(1, mode->getValue(0));
        for (const Shown& s : shown)
            EXPECT_FALSE(s.moved()) << s.what << " moved on the audio thread";
        editor->onTimer();
        for (const Shown& s : shown)
            EXPECT_TRUE(s.moved()) << s.what << " not shown by the timer";
    }
}

// Every change the editor makes to the model's listener lists, made while
// the audio thread is inside a host value whose cast walks those lists:
// it waits for the host value to leave (before, it changed the lists under
// the cast, and a closing editor could be freed while the cast was inside).
class ListenerListsAndAHostValue;
struct ListenerChange {
    const char* name;
    bool opened; // the editor is open when the host value comes
    void (ListenerListsAndAHostValue::*change)();
};

void PrintTo(const ListenerChange& change, std::ostream* out)
{
    *out << change.name;
}

class ListenerListsAndAHostValue : public TheEditorAndAHostValue,
                                   public ::testing::WithParamInterface<ListenerChange> {
public:
    void Open() { EXPECT_TRUE(editor->open(window.handle())); }
    void SetPanelPart() { editor->setPanelPartParameter(panel); }
    // As the layout editor's panel rebinds a control it changed.
    void Rebind() { Bound(cutoff)->bindParameters(&plugIn.model, editor); }
    void Recondition() { plugIn.views.findByCondition(near).first->second->bindCondition(&plugIn.model, editor); }
    void Close()
    {
        delete editor;
        editor = nullptr;
    }
};

TEST_P(ListenerListsAndAHostValue, WaitsForTheHostValueInside)
{
    if (GetParam().opened) {
        EXPECT_TRUE(editor->open(window.handle()));
    }
    const CNotificationListener* listener = editor;
    GateSeam seam(gate);
    seam.stopAt(Point::kHostValueInside);
    std::thread audio([&] { automation.setHostValue(kSlot, 1.0f / 3.0f); });
    seam.waitFor(Point::kHostValueInside);
    std::atomic<bool> done {false};
    std::thread main([&] {
        (this->*GetParam().change)();
        done = true;
        seam.poke();
    });
    EXPECT_TRUE(seam.waitFor(Point::kHolderWaits, [&] { return done.load(); })) << "the change waits";
    EXPECT_FALSE(done);
    seam.release(Point::kHostValueInside);
    audio.join();
    main.join();
    EXPECT_EQ(1, mode->getValue(0));
    const bool kept = editor != nullptr;
    EXPECT_EQ(kept, mode->hasListener(listener));
    EXPECT_EQ(kept, cutoff->hasListener(listener));
    EXPECT_EQ(kept, near->hasListener(listener));
    // A later host value's cast reaches only a living editor.
    HostValue(2.0f / 3.0f);
    if (editor)
        editor->onTimer();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ListenerListsAndAHostValue,
    ::testing::Values(ListenerChange {"OpeningBindsTheViews", false, &ListenerListsAndAHostValue::Open},
                      ListenerChange {"ThePanelPartParameter", true, &ListenerListsAndAHostValue::SetPanelPart},
                      ListenerChange {"AControlRebinds", true, &ListenerListsAndAHostValue::Rebind},
                      ListenerChange {"AConditionRebinds", true, &ListenerListsAndAHostValue::Recondition},
                      ListenerChange {"TheEditorGoes", true, &ListenerListsAndAHostValue::Close}),
    [](const ::testing::TestParamInfo<ListenerChange>& info) { return std::string(info.param.name); });

} // namespace
