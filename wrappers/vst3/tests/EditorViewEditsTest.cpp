// The real core's editor in the wrapper's view: an edit of the editor ends
// whatever ends it, the host's removal of the view too.
#include "platform/system/HostClock.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CImageParent.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/common/testing/CoreModel.h"
#include "wrappers/vst3/VST3Wrapper.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3wrapper::test;
using vst3test::HandlerCall;

namespace {

class EditorViewEdits : public WrapperFixture {
protected:
    EditorViewEdits() : WrapperFixture(wrappers::test::CoreKind::Real) {}

    // The run loop's ticks that bring the core's reports to the handler.
    static void Ticks()
    {
        for (int tick = 0; tick < 40; ++tick)
            mainThreadTick();
    }
};

// The handler's calls against the rule: every value performed on a
// parameter while a gesture is open on it, every end after its begin, none
// open at the end. The first fault, or "".
std::string GestureFault(const std::vector<HandlerCall>& calls)
{
    std::map<int64, int> open;
    for (const HandlerCall& call : calls) {
        const std::string on = " on parameter " + std::to_string(call.id);
        if (call.kind == HandlerCall::kBeginEdit)
            ++open[call.id];
        else if (call.kind == HandlerCall::kEndEdit && open[call.id]-- == 0)
            return "an end" + on + " without its begin";
        else if (call.kind == HandlerCall::kPerformEdit && open[call.id] == 0)
            return "a value" + on + " outside any gesture";
    }
    for (const auto& [id, count] : open)
        if (count != 0)
            return "the gesture on parameter " + std::to_string(id) + " never ended";
    return "";
}

// The host removes the view (its window closes) while the user holds the
// cutoff knob: the knob's gesture ends. With part 6 shown, the next drag of
// the knob in the view attached again reaches the host as gestures on part
// 6's cutoff only, and moves part 6. Fails on the editor whose close ended
// no edit (the gesture stayed open, and the next drag wrote part 1 and sent
// no gesture).
TEST_F(EditorViewEdits, AViewRemovedInAKnobsDragEndsItAndTheNextDragLandsOnThePartShown)
{
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    auto instance = initialized();
    CVSTPlugIn* core = static_cast<VST3Wrapper*>(instance->component())->getCore();
    ASSERT_NE(core, nullptr);
    CParameterInstance* first = wrappers::test::CoreSetting(*core, "Filter 1/Cutoff", 0);
    CParameterInstance* sixth = wrappers::test::CoreSetting(*core, "Filter 1/Cutoff", 5);
    ASSERT_TRUE(first && sixth);
    vst3test::ViewSession view(instance->createView(ViewType::kEditor));
    // The shipped layout's cutoff knob on the sound page, in frame coordinates.
    const CPoint knob(368, 120);
    auto drag = [&](bool release) {
        CFrame* frame = view.parent().getAttachedFrame();
        ASSERT_NE(frame, nullptr);
        CView* under = frame->getDeepViewAt(knob);
        ASSERT_TRUE(under && under->isTypeOf("KKnob")) << "no knob under the point";
        CPoint where = knob;
        frame->onMouseDown(where, kLButton);
        where.offset(12, -8);
        frame->onMouseMoved(where, kLButton);
        if (release)
            frame->onMouseUp(where, kLButton);
    };

    ASSERT_EQ(view.attach(kPlatformTypeNSView), kResultOk);
    Ticks();
    instance->handler().clear();
    drag(false);
    view.remove();
    Ticks();
    const std::vector<HandlerCall> closing = instance->handler().calls();
    EXPECT_EQ(GestureFault(closing), "") << "at the view's removal";
    EXPECT_FALSE(closing.empty()) << "the held knob reported nothing";

    core->setPanelPart(5);
    Ticks();
    const int firstValue = first->getValue(), sixthValue = sixth->getValue();
    instance->handler().clear();
    ASSERT_EQ(view.attach(kPlatformTypeNSView), kResultOk);
    drag(true);
    Ticks();
    const std::vector<HandlerCall> after = instance->handler().calls();
    EXPECT_EQ(GestureFault(after), "") << "the drag in the view attached again";
    int begun = 0;
    for (const HandlerCall& call : after)
        if (call.kind == HandlerCall::kBeginEdit) {
            ++begun;
            EXPECT_EQ(call.id, sixth->getAutomationIndex()) << "a gesture on another parameter than part 6's cutoff";
        }
    EXPECT_GT(begun, 0) << "the drag began no gesture";
    EXPECT_EQ(first->getValue(), firstValue) << "part 1's cutoff moved";
    EXPECT_NE(sixth->getValue(), sixthValue) << "part 6's cutoff did not move";
    view.remove();
}

} // namespace
