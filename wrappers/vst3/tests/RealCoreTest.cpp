// The wrapper on the real plug-in core: the full automation table, units
// and the core's panel part, the controller mapping through the core's
// parameter paths, and the core's editor in the host's parent.
#include "platform/cocoa/AlertScript.h"
#include "platform/system/HostClock.h"
#include "platform/vst3/VstStrings.h"
#include "platform/vstgui/CControl.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/CImageParent.h"
#include "platform/vstgui/CKeyCode.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/common/testing/CoreModel.h"
#include "wrappers/vst3/MidiControllerPaths.h"
#include "wrappers/vst3/VST3Wrapper.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3wrapper::test;
using vst3test::HandlerCall;

namespace {

class RealCoreTest : public WrapperFixture {
protected:
    RealCoreTest() : WrapperFixture(wrappers::test::CoreKind::Real) {}

    // An active instance whose host hands every value the core reports back
    // in its next process call and sets it on the controller before it,
    // with the core's cutoff of part 1 and its parameter.
    struct HandingBack {
        std::unique_ptr<vst3test::Vst3Instance> instance;
        CVSTPlugIn* core = nullptr;
        CParameterInstance* cutoff = nullptr;
        ParamID id = 0;

        // A panel edit of the cutoff on the synthesizer.
        void panelEdit(int value) const { wrappers::test::PanelEdit(*core, 40, value); }
        bool reported(int value) const
        {
            for (const HandlerCall& call : instance->handler().callsOf(HandlerCall::kPerformEdit))
                if (call.id == id && std::abs(call.value - value / 127.0) < 0.25 / 127.0)
                    return true;
            return false;
        }
    };
    void handingBack(HandingBack& made)
    {
        made.instance = initialized();
        made.instance->handEditsBack(true);
        ASSERT_EQ(made.instance->setup(kRealtime, 64), kResultOk);
        ASSERT_EQ(made.instance->activate(true), kResultOk);
        made.instance->shapeBuses(64);
        made.core = static_cast<VST3Wrapper*>(made.instance->component())->getCore();
        ASSERT_NE(made.core, nullptr);
        made.cutoff = wrappers::test::CoreSetting(*made.core, "Filter 1/Cutoff");
        ASSERT_NE(made.cutoff, nullptr);
        made.id = ParamID(made.cutoff->getAutomationIndex());
        ASSERT_LT(made.id, ParamID(10372)) << "the cutoff has a slot";
    }
    // The host sets the cutoff to 100 and the state is saved with it.
    void savedAt100(HandingBack& made, vst3test::MemoryStream& preset)
    {
        made.instance->hostEdit(made.id, 100.0 / 127.0);
        made.instance->process(64);
        mainThreadTick();
        ASSERT_EQ(made.instance->saveState(preset), kResultOk);
    }
    // The core, what the host reads, the host's own record and a saved state
    // hold the cutoff at `value`.
    void expectCutoffEverywhere(HandingBack& made, int value)
    {
        const double normalized = value / 127.0;
        EXPECT_EQ(made.cutoff->getValue(), value) << "the core";
        EXPECT_NEAR(made.instance->controller()->getParamNormalized(made.id), normalized, 0.25 / 127.0)
            << "what the host reads";
        EXPECT_NEAR(made.instance->hostValue(made.id), normalized, 0.25 / 127.0) << "the host's own record";
        vst3test::MemoryStream saved;
        ASSERT_EQ(made.instance->saveState(saved), kResultOk);
        made.instance->activate(false);
        auto reopened = initialized();
        ASSERT_EQ(reopened->loadState(saved), kResultOk);
        EXPECT_NEAR(reopened->controller()->getParamNormalized(made.id), normalized, 0.25 / 127.0)
            << "the saved state";
    }
};

TEST_F(RealCoreTest, TheCoreRunsItsFullAutomationTableInsideTheWrapper)
{
    auto instance = initialized();
    EXPECT_EQ(instance->controller()->getParameterCount(), 10372 + 32);
    auto mirel = initialized(1);
    EXPECT_EQ(mirel->controller()->getParameterCount(), 10372 + 8);
}

TEST_F(RealCoreTest, UnitsNameThePartsAndFollowThePanelPart)
{
    auto instance = initialized();
    IUnitInfo* units = instance->units();
    EXPECT_EQ(units->getUnitCount(), 17);
    UnitInfo info{};
    ASSERT_EQ(units->getUnitInfo(0, info), kResultOk);
    EXPECT_EQ(fromUtf16(info.name), "Global");
    EXPECT_EQ(info.parentUnitId, -1);
    EXPECT_EQ(info.programListId, -1);
    ASSERT_EQ(units->getUnitInfo(3, info), kResultOk);
    EXPECT_EQ(fromUtf16(info.name), "Part 3");
    EXPECT_EQ(info.id, 3);
    EXPECT_EQ(info.parentUnitId, 0);
    EXPECT_EQ(units->getProgramListCount(), 0);
    EXPECT_EQ(units->hasProgramPitchNames(0, 0), kResultFalse);
    UnitID unit = 0;
    EXPECT_EQ(units->getUnitByBus(kEvent, kInput, 0, 9, unit), kResultOk);
    EXPECT_EQ(unit, 10);
    EXPECT_EQ(units->getUnitByBus(kAudio, kOutput, 0, 0, unit), kResultFalse);

    const UnitID before = units->getSelectedUnit();
    EXPECT_EQ(units->selectUnit(0), kResultOk);
    EXPECT_EQ(units->getSelectedUnit(), before);
    instance->handler().clear();
    EXPECT_EQ(units->selectUnit(5), kResultOk);
    EXPECT_EQ(units->getSelectedUnit(), 5);  // the core's panel part 4
    EXPECT_TRUE(instance->handler().callsOf(HandlerCall::kUnitSelection).empty());  // not echoed

    auto mirel = initialized(1);
    EXPECT_EQ(mirel->units()->getUnitCount(), 5);
}

TEST_F(RealCoreTest, ControllersMapThroughTheCoresParameterPaths)
{
    auto instance = initialized();
    IMidiMapping* mapping = instance->midiMapping();
    ParamID id = 0;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 2, 128, id), kResultOk);
    EXPECT_EQ(id, 0x102080u);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 15, 129, id), kResultOk);
    EXPECT_EQ(id, 0x10F081u);
    // Controller 40 is "Filter 1/Cutoff", which the core's definition holds.
    EXPECT_STREQ(vst3wrapper::gMidiControllerParameterPaths[40], "Filter 1/Cutoff");
    id = 0xFFFFFFFF;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 40, id), kResultOk);
    EXPECT_LT(id, 10372u);
    ParamID part2 = 0;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 1, 40, part2), kResultOk);
    EXPECT_NE(part2, id);  // the same path on another part
    // Controller 74 drives "LFO 1/Dest Osc1" of the channel's part: a
    // parameter with an automation slot.
    EXPECT_STREQ(vst3wrapper::gMidiControllerParameterPaths[74], "LFO 1/Dest Osc1");
    ParamID lfo = 0xFFFFFFFF, lfoPart2 = 0xFFFFFFFF;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 74, lfo), kResultOk);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 1, 74, lfoPart2), kResultOk);
    EXPECT_LT(lfo, 10372u);
    EXPECT_LT(lfoPart2, 10372u);
    EXPECT_NE(lfo, lfoPart2);
    // A row the definitions name otherwise resolves to their parameter.
    EXPECT_STREQ(vst3wrapper::gMidiControllerParameterPaths[17], "Oscillator 1/Shape");
    EXPECT_STREQ(vst3wrapper::definitionPathForController(17), "Osc 1/Shape");
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, 17, id), kResultOk);
    EXPECT_EQ(id, 2u);  // "Osc 1/Shape" of part 1 in the automation list
    for (int16 controller : {130, -1})
        EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, controller, id), kResultFalse) << controller;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, -1, 7, id), kResultFalse);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 16, 128, id), kResultFalse);

    auto mirel = initialized(1);
    EXPECT_EQ(mirel->midiMapping()->getMidiControllerAssignment(0, 3, 128, id), kResultOk);
    EXPECT_EQ(id, 0x103080u);
    EXPECT_EQ(mirel->midiMapping()->getMidiControllerAssignment(0, 4, 128, id), kResultFalse);
    EXPECT_EQ(mirel->midiMapping()->getMidiControllerAssignment(0, 4, 40, id), kResultFalse);
}

// Rows of the controller table the definitions do not resolve to a
// parameter with an automation slot, each with the reason.
struct UnresolvedRows {
    std::vector<int> controllers;
    const char* reason;
};

// Defined but not automatable.
const std::vector<int> kWithoutSlot = {19, 21, 28, 54, 55, 56, 57, 58, 62, 93};

std::vector<UnresolvedRows> answeringFalse()
{
    return {
        {{0, 32, 38, 92, 95, 96, 97, 98, 99, 100, 101, 102, 120, 121, 122, 124, 125, 126, 127}, "an empty row"},
        {{3, 6, 7, 8, 9, 12, 13, 14, 15, 16, 65, 123},
         "a standard controller the definitions' \"Performance\" group lacks (a channel controller, no page)"},
        {{27}, "\"Oscillator 2/FM Amount\": page A 27 is the definitions' \"Osc 2/Detune\""},
        {{49, 50}, "voice saturation, ring modulator: page A 49 and 50 are \"Osc 1/Sync\" and \"Keyfollow\""},
        {kWithoutSlot, "defined but not automatable: the core's instance has no slot, so no parameter to map to"},
    };
}

TEST_F(RealCoreTest, EveryControllerOfTheTableResolvesOrIsRecorded)
{
    enum class Expect { Slot, False };
    std::vector<Expect> expected(128, Expect::Slot);
    std::vector<const char*> reason(128, "");
    std::vector<int> listed(128, 0);
    for (const UnresolvedRows& rows : answeringFalse())
        for (int c : rows.controllers) {
            expected[c] = Expect::False;
            reason[c] = rows.reason;
            ++listed[c];
        }
    for (int c = 0; c < 128; ++c)
        ASSERT_LE(listed[c], 1) << "controller " << c << " recorded twice";

    auto instance = initialized();
    IMidiMapping* mapping = instance->midiMapping();
    IEditController* controller = instance->controller();
    for (int16 channel : {0, 15}) {
        const std::string part = "[" + std::to_string(channel + 1) + "]";
        std::vector<ParamID> seen;
        for (int16 c = 0; c < 128; ++c) {
            SCOPED_TRACE(::testing::Message() << "controller " << c << " on channel " << channel << " ("
                                              << vst3wrapper::gMidiControllerParameterPaths[c] << ")");
            ParamID id = 0x12345678;
            const tresult result = mapping->getMidiControllerAssignment(0, channel, c, id);
            switch (expected[c]) {
            case Expect::False:
                EXPECT_EQ(result, kResultFalse) << reason[c];
                break;
            case Expect::Slot: {
                ASSERT_EQ(result, kResultOk);
                ASSERT_LT(id, 10372u);
                EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0) << "two controllers drive one parameter";
                seen.push_back(id);
                // The slot holds the channel's part of the parameter.
                ParameterInfo info{};
                ASSERT_EQ(controller->getParameterInfo(int32(id), info), kResultOk);
                const std::string title = fromUtf16(info.title);
                EXPECT_EQ(title.rfind(part, 0), 0u) << title;
                break;
            }
            }
        }
    }

    // The four-part model's list gives the performance and oscillator rows
    // their slots too.
    auto mirel = initialized(1);
    ParamID id = 0xFFFFFFFF;
    for (int16 c : {1, 17, 91}) {
        EXPECT_EQ(mirel->midiMapping()->getMidiControllerAssignment(0, 3, c, id), kResultOk) << c;
        EXPECT_LT(id, 80u) << c;
    }
}

// Whatever a host asks, a mapping it is given names a parameter the
// controller lists: every controller number the interface defines (and
// some beyond) on every channel of both classes.
TEST_F(RealCoreTest, EveryMappingGivenNamesAListedParameter)
{
    const struct {
        int32 variant;
        int16 channels;
    } classes[] = {{0, 16}, {1, 4}};
    for (const auto& cls : classes) {
        SCOPED_TRACE(::testing::Message() << "variant " << cls.variant);
        auto instance = initialized(cls.variant);
        IEditController* controller = instance->controller();
        std::vector<ParamID> listed;
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk) << i;
            listed.push_back(info.id);
        }
        std::sort(listed.begin(), listed.end());
        IMidiMapping* mapping = instance->midiMapping();
        for (int16 channel = 0; channel < cls.channels; ++channel) {
            int mapped = 0;
            for (int16 c = -1; c <= kCtrlPolyPressure + 2; ++c) {
                ParamID id = 0x12345678;
                const tresult result = mapping->getMidiControllerAssignment(0, channel, c, id);
                if (result != kResultOk) {
                    EXPECT_EQ(result, kResultFalse) << "controller " << c << " on channel " << channel;
                    continue;
                }
                ++mapped;
                EXPECT_TRUE(std::binary_search(listed.begin(), listed.end(), id))
                    << "controller " << c << " on channel " << channel << " maps to unlisted ID " << int64_t(int32(id));
            }
            EXPECT_GE(mapped, 2) << "channel " << channel;  // aftertouch and pitch bend at least
        }
    }
}

TEST_F(RealCoreTest, TheParentShowsWhatTheCoresEditorFrameDraws)
{
    auto instance = initialized();
    vst3test::ViewSession view(instance->createView("editor"));
    ASSERT_EQ(view.attach(kPlatformTypeNSView), kResultOk);
    ASSERT_EQ(view.frame().resizes.size(), 1u);
    const ViewRect size = view.frame().resizes[0];
    EXPECT_GT(size.getWidth(), 100);
    EXPECT_GT(size.getHeight(), 100);
    ASSERT_TRUE(view.writePNG("/Users/tester/parent.png"));
    CFrame* frame = view.parent().getAttachedFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(view.parent().getWidth(), size.getWidth());
    EXPECT_EQ(view.parent().getHeight(), size.getHeight());
    ASSERT_TRUE(frame->writePNG("/Users/tester/frame.png"));
    const auto read = [&](const char* path) {
        std::ifstream in(root.Host(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_FALSE(read("/Users/tester/parent.png").empty());
    EXPECT_EQ(read("/Users/tester/parent.png"), read("/Users/tester/frame.png"));
}

// The first knob of the editor's frame (top to bottom, left to right): a
// point over it in frame coordinates; null when the frame shows none.
CControl* KnobOf(CFrame& frame, CPoint& over)
{
    const CRect& size = frame.getViewSize();
    for (CCoord y = 0; y < size.height(); y += 4)
        for (CCoord x = 0; x < size.width(); x += 4) {
            CView* view = frame.getDeepViewAt(CPoint(x, y));
            if (view && view->isTypeOf("KKnob") && view->isTypeOf("CControl")) {
                over = CPoint(x, y);
                return static_cast<CControl*>(view);
            }
        }
    return nullptr;
}

// The view attached to the test host's parent and the first knob its
// editor shows, with the pointer over it; null when it shows none.
CControl* KnobUnderThePointer(vst3test::ViewSession& view)
{
    CFrame* frame = view.attach(kPlatformTypeNSView) == kResultOk ? view.parent().getAttachedFrame() : nullptr;
    CPoint over;
    CControl* knob = frame ? KnobOf(*frame, over) : nullptr;
    if (knob)
        frame->onMouseMoved(over, 0);
    return knob;
}

// The parameter of one begin, perform, end gesture on the handler (other
// calls aside), with its last performed value; none for anything else.
std::optional<std::pair<ParamID, ParamValue>> Gesture(const std::vector<HandlerCall>& calls)
{
    std::optional<ParamID> id;
    std::optional<ParamValue> last;
    bool ended = false;
    for (const HandlerCall& call : calls) {
        if (call.kind == HandlerCall::kBeginEdit && !id) {
            id = ParamID(call.id);
        } else if (call.kind == HandlerCall::kPerformEdit) {
            if (!id || ended || ParamID(call.id) != *id)
                return std::nullopt;
            last = call.value;
        } else if (call.kind == HandlerCall::kEndEdit) {
            if (!id || ParamID(call.id) != *id)
                return std::nullopt;
            ended = true;
        }
    }
    if (!id || !ended || !last)
        return std::nullopt;
    return std::make_pair(*id, *last);
}

// The wheel and a key the host passes to the view, each inside one of its
// calls, move the knob under the pointer (the wheel) or with the focus (the
// key): nothing reaches the host's component handler inside the call; the
// knob's gesture (begin, its new value, end) arrives from the main thread's
// run loop afterwards, as under a VST 2 host.
TEST_F(RealCoreTest, TheWheelAndKeysTheHostPassesToTheViewAreReportedAfterItsCall)
{
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    auto instance = initialized();
    vst3test::ViewSession view(instance->createView(ViewType::kEditor));
    CControl* knob = KnobUnderThePointer(view);
    ASSERT_NE(knob, nullptr) << "the editor shows no knob";
    view.parent().getAttachedFrame()->setFocusView(knob);
    IPlugView* plugView = view.view();

    struct Hand {
        const char* what;
        std::function<tresult(bool up)> pass;  // up: towards the knob's maximum
    };
    const std::vector<Hand> hands = {
        {"wheel", [&](bool up) { return plugView->onWheel(up ? 1.0f : -1.0f); }},
        {"key", [&](bool up) {
             const int16 arrow = up ? kVKeyUp : kVKeyDown;
             const tresult down = plugView->onKeyDown(0, arrow, 0);
             (void)plugView->onKeyUp(0, arrow, 0); // taken or not: the value shown is checked
             return down;
         }},
    };
    for (const Hand& hand : hands) {
        SCOPED_TRACE(hand.what);
        for (int tick = 0; tick < 40; ++tick)
            mainThreadTick();
        instance->handler().clear();
        const float before = knob->getValue();
        tresult result = kResultFalse;
        instance->hostCall([&] { result = hand.pass(before < 0.5f); });
        EXPECT_EQ(result, kResultTrue);
        EXPECT_NE(knob->getValue(), before) << "the hand moved nothing";
        EXPECT_TRUE(instance->handler().callsInsideHostCalls().empty())
            << instance->handler().callsInsideHostCalls().size() << " calls on the handler inside the host's call";

        for (int tick = 0; tick < 40; ++tick)  // the gesture ends 250 ms after its last change
            mainThreadTick();
        const auto gesture = Gesture(instance->handler().calls());
        ASSERT_TRUE(gesture) << "no begin, perform, end gesture on one parameter";
        EXPECT_NEAR(gesture->second, knob->getValue(), 1.0 / 127) << "the knob's new value";
        EXPECT_EQ(instance->controller()->getParamNormalized(gesture->first), gesture->second);
    }
}

// The wheel the host passes to the view inside one of its calls moves a
// knob; its report waits for the main thread's run loop. The host sets that
// parameter to a value of its own before (its automation, in a process
// call): the waiting report is not told afterwards, so the host neither
// records nor hands back a value the plug-in has left, and the host's value
// is where the core, what the host reads and its own record end (before, the
// report was told and the host's copy of it, handed back in its next
// process call, put the knob's value over the host's).
TEST_F(RealCoreTest, AnEditReportHeldBackIsNotToldOverTheHostsLaterValue)
{
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    auto instance = initialized();
    instance->handEditsBack(true);
    ASSERT_EQ(instance->setup(kRealtime, 64), kResultOk);
    ASSERT_EQ(instance->activate(true), kResultOk);
    instance->shapeBuses(64);
    vst3test::ViewSession view(instance->createView(ViewType::kEditor));
    CControl* knob = KnobUnderThePointer(view);
    ASSERT_NE(knob, nullptr) << "the editor shows no knob";
    const auto wheel = [&] { return view.view()->onWheel(knob->getValue() < 0.5f ? 1.0f : -1.0f); };
    // The knob's parameter, from a turn outside the host's calls.
    ASSERT_EQ(wheel(), kResultTrue);
    for (int tick = 0; tick < 40; ++tick)
        mainThreadTick();
    const auto gesture = Gesture(instance->handler().calls());
    ASSERT_TRUE(gesture) << "no begin, perform, end gesture on one parameter";
    const ParamID id = gesture->first;
    instance->process(64);

    instance->handler().clear();
    instance->hostCall([&] { EXPECT_EQ(wheel(), kResultTrue); });
    const double turned = knob->getValue();
    const double own = turned < 0.5 ? 0.75 : 0.25;
    instance->hostEdit(id, own);
    instance->process(64);
    for (int tick = 0; tick < 40; ++tick)
        mainThreadTick();
    instance->process(64);
    mainThreadTick();

    for (const HandlerCall& call : instance->handler().callsOf(HandlerCall::kPerformEdit))
        EXPECT_NE(call.id, id) << "the knob's value " << call.value << " told after the host's own";
    EXPECT_NEAR(instance->controller()->getParamNormalized(id), own, 1.0 / 127) << "the core";
    EXPECT_NEAR(instance->hostValue(id), own, 1.0 / 127) << "the host's own record";
}

// The core's state comes back through the component state: the parts'
// values changed after saving are restored. (The longer-than-32-KiB state
// is shown with the test core: this core's state is about 9 KB.)
TEST_F(RealCoreTest, ASavedStateRestoresTheParts)
{
    auto instance = initialized();
    IEditController* controller = instance->controller();
    // "Common/Patch Volume" of part 1 and "Filter 1/Cutoff" of part 2.
    const std::vector<ParamID> ids = {0, 27};
    const auto set = [&](const std::vector<ParamValue>& values) {
        for (size_t i = 0; i < ids.size(); ++i)
            ASSERT_EQ(controller->setParamNormalized(ids[i], values[i]), kResultOk);
    };
    const auto get = [&] {
        std::vector<ParamValue> values;
        for (ParamID id : ids)
            values.push_back(controller->getParamNormalized(id));
        return values;
    };

    set({0.25, 0.75});
    const std::vector<ParamValue> saved = get();
    vst3test::MemoryStream state;
    ASSERT_EQ(instance->saveState(state), kResultOk);
    EXPECT_GT(state.bytes().size(), 16u * 524u) << "a single dump per part at least";
    set({0.9, 0.1});
    const std::vector<ParamValue> changed = get();
    for (size_t i = 0; i < ids.size(); ++i)
        ASSERT_GT(std::fabs(changed[i] - saved[i]), 0.3) << "parameter " << ids[i] << " did not change";

    ASSERT_EQ(instance->loadState(state), kResultOk);
    // The core applies a restored state in its next idle step.
    CVSTPlugIn* core = static_cast<VST3Wrapper*>(instance->component())->getCore();
    ASSERT_NE(core, nullptr);
    core->fxIdle();
    const std::vector<ParamValue> restored = get();
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_DOUBLE_EQ(restored[i], saved[i]) << "parameter " << ids[i];
}

// "Common/Patch Volume" of part 1 and "Filter 1/Cutoff" of part 2, read
// and set through the controller.
class TwoParameters {
public:
    explicit TwoParameters(IEditController* controller) : mController(controller) {}
    void set(const std::vector<ParamValue>& values)
    {
        for (size_t i = 0; i < kIds.size(); ++i)
            ASSERT_EQ(mController->setParamNormalized(kIds[i], values[i]), kResultOk);
    }
    std::vector<ParamValue> get() const
    {
        std::vector<ParamValue> values;
        for (ParamID id : kIds)
            values.push_back(mController->getParamNormalized(id));
        return values;
    }

private:
    static inline const std::vector<ParamID> kIds = {0, 27};
    IEditController* mController;
};

// A Linux host's main thread drives no run loop, so the core's idle timer
// never fires there (the test host here pumps nothing either): the model's
// starting state and a restored state still reach the controller's values
// before the host reads them back, and an edit made after a restore is what
// the next save holds.
TEST_F(RealCoreTest, TheControllerFollowsTheModelWithoutARunLoop)
{
    for (int classIndex : {0, 1}) {
        SCOPED_TRACE(classIndex);
        auto instance = initialized(classIndex);
        TwoParameters parameters(instance->controller());
        const std::vector<ParamValue> starting = parameters.get();
        vst3test::MemoryStream own;
        ASSERT_EQ(instance->saveState(own), kResultOk);
        ASSERT_EQ(instance->loadState(own), kResultOk);
        EXPECT_EQ(parameters.get(), starting) << "the starting patch is in the values before the first save";

        parameters.set({0.75, 0.25});
        const std::vector<ParamValue> saved = parameters.get();
        vst3test::MemoryStream state;
        ASSERT_EQ(instance->saveState(state), kResultOk);
        parameters.set({0.1, 0.9});
        ASSERT_EQ(instance->loadState(state), kResultOk);
        EXPECT_EQ(parameters.get(), saved) << "read back after the restore";

        parameters.set({0.5, 0.625});
        const std::vector<ParamValue> edited = parameters.get();
        ASSERT_NE(edited, saved);
        vst3test::MemoryStream again;
        ASSERT_EQ(instance->saveState(again), kResultOk);
        EXPECT_EQ(parameters.get(), edited) << "the save does not bring the restored values back";

        auto reopened = initialized(classIndex);
        ASSERT_EQ(reopened->loadState(again), kResultOk);
        EXPECT_EQ(TwoParameters(reopened->controller()).get(), edited) << "the edit is what was saved";
    }
}

// A host that takes the parameters' values from their defaults when it makes
// an instance, and holds its own edits until its next process call (an
// inactive plug-in gets none): a fresh instance shows its starting patch
// (Patch Volume 100 of 127); an edit made right after the instance was made,
// before the host's first activation, and one made while it was inactive
// (bypassed) are what the host and the core hold after the activation, and
// what the next save holds.
TEST_F(RealCoreTest, TheHostsEditsOutliveTheActivation)
{
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    for (int classIndex : {0, 1}) {
        SCOPED_TRACE(classIndex);
        auto instance = initialized(classIndex);
        IEditController* controller = instance->controller();
        EXPECT_NEAR(instance->hostValue(0), 100.0 / 127.0, 1e-6) << "a fresh instance's starting value";

        instance->hostEdit(0, 0.25);
        ASSERT_EQ(instance->setup(kRealtime, 256), kResultOk);
        ASSERT_EQ(instance->activate(true), kResultOk);
        mainThreadTick();
        instance->shapeBuses(256);
        instance->process(256);

        ASSERT_EQ(instance->activate(false), kResultOk);
        instance->hostEdit(27, 0.75);
        mainThreadTick();
        ASSERT_EQ(instance->activate(true), kResultOk);
        mainThreadTick();
        instance->process(256);

        const std::pair<ParamID, double> edits[] = {{0, 0.25}, {27, 0.75}};
        for (const auto& [id, edit] : edits) {
            EXPECT_EQ(instance->hostValue(id), edit) << "the host's value of " << id;
            EXPECT_NEAR(controller->getParamNormalized(id), edit, 0.5 / 127.0) << "the core's value of " << id;
        }
        vst3test::MemoryStream saved;
        ASSERT_EQ(instance->saveState(saved), kResultOk);
        ASSERT_EQ(instance->activate(false), kResultOk);
        auto reopened = initialized(classIndex);
        ASSERT_EQ(reopened->loadState(saved), kResultOk);
        for (const auto& [id, edit] : edits)
            EXPECT_NEAR(reopened->controller()->getParamNormalized(id), edit, 0.5 / 127.0) << "saved " << id;
    }
}

// A user preset saved from one instance and loaded into another that is
// playing. The host holds its lock while it loads (the test host refuses a
// restart asked for from inside): the restored values reach the host on its
// main thread once the load has returned, and the restore is no edit of the
// user's (nothing the host would record as automation).
TEST_F(RealCoreTest, APresetLoadsWithoutCallingBackIntoTheHost)
{
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    for (int classIndex : {0, 1}) {
        SCOPED_TRACE(classIndex);
        auto source = initialized(classIndex);
        TwoParameters(source->controller()).set({0.75, 0.25});
        const std::vector<ParamValue> saved = TwoParameters(source->controller()).get();
        vst3test::MemoryStream preset;
        ASSERT_EQ(source->saveState(preset), kResultOk);

        auto target = initialized(classIndex);
        ASSERT_EQ(target->setup(kRealtime, 256), kResultOk);
        ASSERT_EQ(target->activate(true), kResultOk);
        target->handler().clear();
        ASSERT_EQ(target->loadState(preset), kResultOk);
        EXPECT_EQ(target->handler().refused(), std::vector<HandlerCall>{}) << "called back from inside the load";
        mainThreadTick();
        EXPECT_EQ(target->handler().callsOf(HandlerCall::kRestart).size(), 1u);
        // Neither inside the load nor at the core's next idle: the host has
        // the restored values.
        for (HandlerCall::Kind kind : {HandlerCall::kBeginEdit, HandlerCall::kPerformEdit, HandlerCall::kEndEdit})
            EXPECT_EQ(target->handler().callsOf(kind).size(), 0u) << "edit call " << int(kind);
        EXPECT_EQ(TwoParameters(target->controller()).get(), saved);
        EXPECT_EQ((std::vector<ParamValue>{target->hostValue(0), target->hostValue(27)}), saved);
        ASSERT_EQ(target->activate(false), kResultOk);
    }
}

// A host may hand a state over on a thread other than the one that
// initialised the instance (a loader thread) and read the values back on that
// thread at once, before its main thread has served anything: every core
// parameter reads its loaded value there.
TEST_F(RealCoreTest, AStateSetOnAnotherThreadReadsBackThereAtOnce)
{
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    auto instance = initialized();
    IEditController* controller = instance->controller();
    const ParamID coreParameters = ParamID(controller->getParameterCount() - 32);
    const auto readAll = [&] {
        std::vector<ParamValue> values;
        for (ParamID id = 0; id < coreParameters; ++id)
            values.push_back(controller->getParamNormalized(id));
        return values;
    };
    TwoParameters parameters(controller);
    parameters.set({0.75, 0.25});
    const std::vector<ParamValue> saved = readAll();
    vst3test::MemoryStream state;
    ASSERT_EQ(instance->saveState(state), kResultOk);
    parameters.set({0.1, 0.9});

    std::vector<ParamValue> loaded;
    std::thread([&] {
        ASSERT_EQ(instance->loadState(state), kResultOk);
        loaded = readAll();
    }).join();
    ASSERT_EQ(loaded.size(), saved.size());
    std::vector<ParamID> differing;
    for (ParamID id = 0; id < coreParameters; ++id)
        if (loaded[id] != saved[id])
            differing.push_back(id);
    EXPECT_EQ(differing, std::vector<ParamID>{}) << "parameters not read back as loaded";
}

// The host's Linux run loop, offered by its context or the view's frame,
// carries the core's main-thread work and the wrapper's announcements: after
// a state restored off the main thread, the restored values are announced,
// and the core's display update (its idle step's) told, once the timer ticks
// there, and not before.
TEST_F(RealCoreTest, TheHostsRunLoopCarriesTheCoresIdleStep)
{
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    struct Offer {
        const char* name;
        bool byContext;
    };
    for (const Offer& offer : {Offer{"context", true}, Offer{"frame", false}}) {
        SCOPED_TRACE(offer.name);
        auto* runLoop = new vst3test::HostRunLoop;
        if (!host)
            loadHost();
        host->application().offerRunLoop(offer.byContext ? runLoop : nullptr);
        auto instance = initialized();
        vst3test::RecordingPlugFrame* frame = nullptr;
        std::unique_ptr<vst3test::ViewSession> view;
        if (!offer.byContext) {
            EXPECT_TRUE(runLoop->timers().empty());
            view = std::make_unique<vst3test::ViewSession>(instance->controller()->createView(ViewType::kEditor));
            frame = &view->frame();
            frame->runLoop = runLoop;
            ASSERT_EQ(view->view()->setFrame(frame), kResultOk);
        }
        ASSERT_EQ(runLoop->timers().size(), 1u);
        EXPECT_EQ(runLoop->timers()[0].milliseconds, 10u);

        TwoParameters parameters(instance->controller());
        parameters.set({0.75, 0.25});
        const std::vector<ParamValue> saved = parameters.get();
        vst3test::MemoryStream state;
        ASSERT_EQ(instance->saveState(state), kResultOk);
        parameters.set({0.1, 0.9});
        instance->handler().clear();
        std::thread([&] { instance->loadState(state); }).join();
        EXPECT_TRUE(instance->handler().callsOf(HandlerCall::kRestart).empty()) << "waiting for the main thread";
        int32 told = 0;
        for (int tick = 0; tick < 2; ++tick) {
            platform::clock::Advance(10'000'000);
            runLoop->fireTimers();
        }
        for (const HandlerCall& call : instance->handler().callsOf(HandlerCall::kRestart))
            told |= int32(call.id);
        EXPECT_EQ(told, kParamValuesChanged | kParamTitlesChanged);
        EXPECT_EQ(parameters.get(), saved);

        view.reset();
        ASSERT_EQ(instance->terminate(), kResultOk);
        EXPECT_TRUE(runLoop->timers().empty()) << "the timer leaves with the core";
        host->application().offerRunLoop(nullptr);
        runLoop->release();
    }
}

// Every call a VST 3 host makes on the wrapper, each after host MIDI that
// the core decodes into the side-chain IO configuration (whose reaction asks
// the user in a modal box), made while the host holds its lock: nothing is
// asked of the host and no modal window opens inside any of them, and the
// box comes from the host's main thread's run loop (the core's idle), once.
TEST_F(RealCoreTest, NoHostCallReachesAReactionItsBoxComesFromTheMainThreadOnce)
{
    namespace script = platform::cocoa::script;
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    auto instance = initialized();
    ASSERT_EQ(instance->setup(kRealtime, 64), kResultOk);
    instance->activate(true);
    instance->shapeBuses(64);
    CVSTPlugIn* core = static_cast<VST3Wrapper*>(instance->component())->getCore();
    ASSERT_NE(core, nullptr);
    CParameterInstance* configuration =
        wrappers::test::CoreSetting(*core, "Global USB/Talvo Control USB IO Configuration");
    ASSERT_NE(configuration, nullptr);
    vst3test::MemoryStream saved;
    ASSERT_EQ(instance->saveState(saved), kResultOk);

    IComponent* component = instance->component();
    IAudioProcessor* processor = instance->processor();
    IEditController* controller = instance->controller();
    IUnitInfo* units = instance->units();
    BusInfo bus{};
    RoutingInfo routing{}, routed{};
    SpeakerArrangement stereo = SpeakerArr::kStereo, arrangement = 0;
    ParameterInfo info{};
    String128 text{};
    UnitInfo unit{};
    UnitID unitId = 0;
    ParamID id = 0;
    TUID classId{};
    ProcessSetup setup{kRealtime, kSample32, 64, 44100.0};
    // Each call's answer is not asked: the table looks at where the reactions run.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"getControllerClassId", [&] { (void)component->getControllerClassId(classId); }},
        {"setIoMode", [&] { (void)component->setIoMode(kSimple); }},
        {"getBusCount", [&] { component->getBusCount(kAudio, kOutput); }},
        {"getBusInfo", [&] { (void)component->getBusInfo(kAudio, kOutput, 0, bus); }},
        {"getRoutingInfo", [&] { (void)component->getRoutingInfo(routing, routed); }},
        {"activateBus", [&] { (void)component->activateBus(kAudio, kOutput, 0, true); }},
        {"setActive off", [&] { (void)component->setActive(false); }},
        {"setupProcessing", [&] { (void)processor->setupProcessing(setup); }},
        {"setActive on", [&] { (void)component->setActive(true); }},
        {"getState", [&] { vst3test::MemoryStream stream; (void)component->getState(&stream); }},
        {"setState", [&] { saved.rewind(); (void)component->setState(&saved); }},
        {"setBusArrangements", [&] { (void)processor->setBusArrangements(&stereo, 1, &stereo, 1); }},
        {"getBusArrangement", [&] { (void)processor->getBusArrangement(kOutput, 0, arrangement); }},
        {"canProcessSampleSize", [&] { (void)processor->canProcessSampleSize(kSample32); }},
        {"getLatencySamples", [&] { processor->getLatencySamples(); }},
        {"setProcessing", [&] { (void)processor->setProcessing(true); }},
        {"process", [&] { instance->process(64); }},
        {"getTailSamples", [&] { processor->getTailSamples(); }},
        {"setComponentState", [&] { saved.rewind(); (void)controller->setComponentState(&saved); }},
        {"controller setState", [&] { saved.rewind(); (void)controller->setState(&saved); }},
        {"controller getState", [&] { vst3test::MemoryStream stream; (void)controller->getState(&stream); }},
        {"getParameterCount", [&] { controller->getParameterCount(); }},
        {"getParameterInfo", [&] { (void)controller->getParameterInfo(0, info); }},
        {"getParamStringByValue", [&] { (void)controller->getParamStringByValue(0, 0.5, text); }},
        {"getParamValueByString", [&] {
             ParamValue value = 0;
             (void)controller->getParamValueByString(0, text, value);
         }},
        {"normalizedParamToPlain", [&] { controller->normalizedParamToPlain(0, 0.5); }},
        {"plainParamToNormalized", [&] { controller->plainParamToNormalized(0, 64); }},
        {"getParamNormalized", [&] { controller->getParamNormalized(0); }},
        {"setParamNormalized", [&] { (void)controller->setParamNormalized(0, 0.5); }},
        {"setKnobMode", [&] { (void)instance->controller2()->setKnobMode(kLinearMode); }},
        {"getMidiControllerAssignment",
         [&] { (void)instance->midiMapping()->getMidiControllerAssignment(0, 0, CtrlNumber(1), id); }},
        {"getUnitCount", [&] { units->getUnitCount(); }},
        {"getUnitInfo", [&] { (void)units->getUnitInfo(1, unit); }},
        {"getSelectedUnit", [&] { units->getSelectedUnit(); }},
        {"selectUnit", [&] { (void)units->selectUnit(units->getSelectedUnit() % 16 + 1); }},
        {"getUnitByBus", [&] { (void)units->getUnitByBus(kEvent, kInput, 0, 3, unitId); }},
        {"setAudioPresentationLatencySamples",
         [&] { (void)instance->latency()->setAudioPresentationLatencySamples(kOutput, 0, 64); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        configuration->setListIndex(1, true);
        mainThreadTick();
        script::ResetAlerts();
        instance->handler().clear();
        instance->clearModalWindowsInside();

        vst3test::EventList events;
        events.sysEx({0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x72, 0x00, 0x64, 0x02, 0xF7}, 0);
        instance->hostCall([&] { instance->process(64, nullptr, &events); });
        instance->hostCall(call);
        EXPECT_EQ(instance->handler().callsInsideHostCalls().size(), 0u) << "asked of the host inside its call";
        EXPECT_EQ(instance->modalWindowsInside(), 0u) << "a modal window inside the host's call";
        EXPECT_TRUE(script::ShownAlerts().empty());
        mainThreadTick();
        mainThreadTick();
        EXPECT_EQ(script::ShownAlerts().size(), 1u) << "the box from the main thread's run loop, once";
        if (HasFailure())
            break; // the first call that fails is enough
    }
    instance->activate(false);
}

// A knob turned on the synthesizer under a host that hands every value the
// plug-in reports back to the processor in its next process call and sets it
// on the controller too: two panel edits of the cutoff, the first decoded by
// the idle step and reported, the second arriving before the host hands the
// first back. The second is what the core holds, what the host reads and
// what a save holds (before, the copy came after the report's echo count was
// spent: it was taken as a new host value, newer than the waiting edit,
// which the decode then left out). The same with two steps decoded and
// reported before the host's next call, handed back together, and a third
// arriving before they come back (before, only the last report was kept:
// the copy of the first was applied as a new change and the third step was
// left out). A host that set another value of the cutoff before it sets the
// reported one again makes a new change: that one stays.
TEST_F(RealCoreTest, AHostHandingEveryReportBackKeepsTheSynthesizersLastStep)
{
    enum class Host { kOneReport, kTwoReportsInOneCall, kAnotherValueFirst };
    struct Case {
        const char* host;
        Host kind;
        int ends;
    };
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    for (const Case& c : {Case {"the report handed back", Host::kOneReport, 31},
                          Case {"two reports handed back in one call", Host::kTwoReportsInOneCall, 32},
                          Case {"another value set first, then the reported one again", Host::kAnotherValueFirst, 30}}) {
        SCOPED_TRACE(c.host);
        HandingBack made;
        ASSERT_NO_FATAL_FAILURE(handingBack(made));
        vst3test::Vst3Instance& instance = *made.instance;
        made.panelEdit(30);
        mainThreadTick();
        ASSERT_TRUE(made.reported(30)) << "the first edit was decoded and reported";
        switch (c.kind) {
        case Host::kOneReport:
            made.panelEdit(31);
            instance.process(64); // hands the first report back, on the controller too
            break;
        case Host::kTwoReportsInOneCall:
            made.panelEdit(31);
            mainThreadTick();
            ASSERT_TRUE(made.reported(31)) << "the second edit was decoded and reported";
            made.panelEdit(32);
            instance.process(64); // hands both reports back, on the controller too
            break;
        case Host::kAnotherValueFirst:
            instance.process(64); // hands the report back
            instance.hostEdit(made.id, 50.0 / 127.0);
            instance.process(64);
            made.panelEdit(31);
            instance.hostEdit(made.id, 30.0 / 127.0);
            instance.process(64);
            break;
        }
        mainThreadTick();
        if (c.kind != Host::kAnotherValueFirst) {
            ASSERT_TRUE(made.reported(c.ends)) << "the last edit was decoded and reported";
        }
        instance.process(64);
        mainThreadTick();
        expectCutoffEverywhere(made, c.ends);
    }
}

// A report, a load, then the host's value equal to that report, as a VST 3
// host sends it: its copy of the report, made before setState, comes in its
// next process call (and on the controller before it) and leaves the load;
// the same value set once the calls that could carry the copy are over (the
// call after next: the host may have gathered its next call before the
// report) is the host's own, in a later process call or on the controller,
// and is applied (a flat automation lane playing after a preset load).
// Before, the report's copy window stayed open until the host set another
// value: the host's own value took the report's older number and the load's
// value stayed.
TEST_F(RealCoreTest, AfterALoadTheCopyOfAReportBeforeItLeavesItTheHostsOwnValueIsApplied)
{
    enum class Own { None, InALaterProcessCall, OnTheControllerAfterTheCall };
    struct Case {
        const char* host;
        Own own;
        int ends;
    };
    const Case cases[] = {
        {"the copy handed back in the next process call", Own::None, 100},
        {"then the host's own value in a later process call", Own::InALaterProcessCall, 30},
        {"then the host's own value on the controller", Own::OnTheControllerAfterTheCall, 30},
    };
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        HandingBack made;
        ASSERT_NO_FATAL_FAILURE(handingBack(made));
        vst3test::Vst3Instance& instance = *made.instance;
        vst3test::MemoryStream preset;
        ASSERT_NO_FATAL_FAILURE(savedAt100(made, preset));

        made.panelEdit(30);
        mainThreadTick();
        ASSERT_TRUE(made.reported(30)) << "the panel edit was decoded and reported";
        ASSERT_EQ(instance.loadState(preset), kResultOk);
        instance.process(64); // hands the report back, on the controller too
        EXPECT_EQ(made.cutoff->getValue(), 100) << "the copy of the report made before the load";
        instance.process(64); // the last call that could carry it
        switch (c.own) {
        case Own::None:
            break;
        case Own::InALaterProcessCall:
            instance.hostEdit(made.id, 30.0 / 127.0);
            instance.process(64);
            break;
        case Own::OnTheControllerAfterTheCall:
            EXPECT_EQ(instance.controller()->setParamNormalized(made.id, 30.0 / 127.0), Steinberg::kResultOk);
            break;
        }
        instance.process(64);
        mainThreadTick();
        mainThreadTick();
        expectCutoffEverywhere(made, c.ends);
    }
}

// A report, then the host switches the plug-in off (deactivates it, or
// switches processing off) and sets the cutoff on the controller to the
// reported value while it is off: that value is its own, newer than a panel
// edit that arrived before it and than a load made while the plug-in was off
// (before, the report's window stayed open as long as the plug-in was off:
// the value took the report's older number and lost to the panel edit, or
// was a stale copy after the load and the core kept the loaded 100). The
// copy the host still owes comes once it switches the plug-in on again, in
// its first process call and on the controller before it, and is still a
// copy: the panel edit that arrived before it stays, and so does the load.
// Processing switched off stays off through a deactivation and an activation
// (a new sample rate while the track is suspended) until the host switches
// it on again (before, the activation counted the plug-in as on); the
// switches after it find it on again once processing is.
TEST_F(RealCoreTest, WhileThePlugInIsSwitchedOffTheHostsValueIsItsOwn)
{
    struct Switch {
        const char* what;
        std::function<void(vst3test::Vst3Instance&, bool)> set;
    };
    const Switch switches[] = {
        {"processing off, then deactivated and activated at a new rate",
         [](vst3test::Vst3Instance& instance, bool on) {
             if (on) {
                 (void)instance.processor()->setProcessing(1); /* not every kit answers it: the processing is checked */
                 return;
             }
             (void)instance.processor()->setProcessing(0); /* not every kit answers it: the processing is checked */
             instance.activate(false);
             instance.setup(kRealtime, 64, 48000.0);
             instance.activate(true);
         }},
        {"deactivated", [](vst3test::Vst3Instance& instance, bool on) { instance.activate(on); }},
        {"processing off",
         [](vst3test::Vst3Instance& instance, bool on) { (void)instance.processor()->setProcessing(on ? 1 : 0); /* not every kit answers it: the processing is checked */ }},
    };
    struct Case {
        const char* what;
        bool load;         // a load while the plug-in is off
        bool hostsOwn;     // the host sets the reported value while the plug-in is off
        int ends;
    };
    const Case cases[] = {
        {"the host's value while off", false, true, 30},
        {"a load, then the host's value while off", true, true, 30},
        {"the copy after switching on", false, false, 31},
        {"a load, then the copy after switching on", true, false, 100},
    };
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    HandingBack made;
    ASSERT_NO_FATAL_FAILURE(handingBack(made));
    vst3test::Vst3Instance& instance = *made.instance;
    vst3test::MemoryStream preset;
    ASSERT_NO_FATAL_FAILURE(savedAt100(made, preset));
    for (const Switch& off : switches)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(off.what) + ": " + c.what);
            instance.hostEdit(made.id, 64.0 / 127.0);
            instance.process(64);
            mainThreadTick();
            made.panelEdit(30);
            mainThreadTick();
            ASSERT_TRUE(made.reported(30)) << "the panel edit was decoded and reported";
            off.set(instance, false);
            if (c.load)
                ASSERT_EQ(instance.loadState(preset), kResultOk);
            else
                made.panelEdit(31);
            if (c.hostsOwn) {
                EXPECT_EQ(instance.controller()->setParamNormalized(made.id, 30.0 / 127.0), Steinberg::kResultOk);
            }
            off.set(instance, true);
            instance.process(64); // hands the report back, on the controller too
            mainThreadTick();
            instance.process(64);
            mainThreadTick();
            const double normalized = c.ends / 127.0;
            EXPECT_EQ(made.cutoff->getValue(), c.ends) << "the core";
            EXPECT_NEAR(instance.controller()->getParamNormalized(made.id), normalized, 0.25 / 127.0)
                << "what the host reads";
            EXPECT_NEAR(instance.hostValue(made.id), normalized, 0.25 / 127.0) << "the host's own record";
            vst3test::MemoryStream saved;
            ASSERT_EQ(instance.saveState(saved), kResultOk);
            instance.hostEdit(made.id, 0.0);
            instance.process(64);
            ASSERT_EQ(instance.loadState(saved), kResultOk);
            EXPECT_EQ(made.cutoff->getValue(), c.ends) << "the saved state";
        }
}

// A report the plug-in makes after the host gathered its next call's
// parameter changes and before that call (the synthesizer's knob, decoded by
// the idle step meanwhile) comes back in the call after, as the host's copy
// of it: a load made in between stays (the host holds the loaded value, and
// a save has it), and so does a panel edit that arrived after the report.
// Before, the report's window ended with the call it missed, and its copy
// one call later was a new change of the host's: the core and a save went
// back to 42 over the load, and over the panel edit, which was left out.
TEST_F(RealCoreTest, AReportMadeAfterTheHostGatheredItsCallIsACopyInTheCallAfter)
{
    struct Case {
        const char* between;
        bool load;
        int ends;
    };
    const Case cases[] = {
        {"a load between the call and the copy", true, 100},
        {"a panel edit between the call and the copy", false, 43},
    };
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.between);
        HandingBack made;
        ASSERT_NO_FATAL_FAILURE(handingBack(made));
        vst3test::Vst3Instance& instance = *made.instance;
        vst3test::MemoryStream preset;
        ASSERT_NO_FATAL_FAILURE(savedAt100(made, preset));
        made.panelEdit(42);
        instance.betweenGatheringAndCall([] { mainThreadTick(); });
        instance.process(64);
        ASSERT_TRUE(made.reported(42)) << "the panel edit was decoded and reported after the host gathered the call";
        if (c.load)
            ASSERT_EQ(instance.loadState(preset), kResultOk);
        else
            made.panelEdit(43);
        instance.process(64); // hands the report back, on the controller too
        mainThreadTick();
        instance.process(64);
        mainThreadTick();
        expectCutoffEverywhere(made, c.ends);
    }
}

// The host's moment does not wrap in any real session (a 64-bit count): a
// report's window once over stays over. A report, a load (the copy the host
// hands back is stale), the calls that could carry the copy, then a long run
// of the host's calls (2^29, 8 days at 64 frames and 48 kHz, reached through
// the model's seam) and the host's own value equal to the report: it is
// applied. Before, the 32-bit moment wrapped into the report's window and
// the host's value was dropped as a stale copy (the core kept the loaded
// 100).
TEST_F(RealCoreTest, AWindowOverStaysOverThroughALongRunOfCalls)
{
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    HandingBack made;
    ASSERT_NO_FATAL_FAILURE(handingBack(made));
    vst3test::Vst3Instance& instance = *made.instance;
    vst3test::MemoryStream preset;
    ASSERT_NO_FATAL_FAILURE(savedAt100(made, preset));
    made.panelEdit(30);
    mainThreadTick();
    ASSERT_TRUE(made.reported(30)) << "the panel edit was decoded and reported";
    ASSERT_EQ(instance.loadState(preset), kResultOk);
    instance.process(64); // hands the report back, on the controller too
    instance.process(64);
    ASSERT_EQ(made.cutoff->getValue(), 100) << "the stale copy";
    made.core->getRemoteDevice()->automation().skipHostCalls(uint64_t(1) << 29);
    instance.hostEdit(made.id, 30.0 / 127.0);
    instance.process(64);
    mainThreadTick();
    instance.process(64);
    mainThreadTick();
    expectCutoffEverywhere(made, 30);
}

// A host that switched processing off, deactivated and activated the
// plug-in (a new rate while its track was suspended) and then processes
// audio without switching processing on again has the plug-in on from that
// call: a report after it, handed back on the controller before the host's
// next call and in it, is a copy, and a panel edit that arrived before the
// copy stays. Before, the core counted the plug-in off for good: the copy on
// the controller was a value of the host's own, newer than the panel edit,
// which was left out. A call without audio (the host passing parameters
// while processing is off) leaves the plug-in off: the value the host sets
// on the controller then is its own.
TEST_F(RealCoreTest, AHostProcessingAudioWithoutSwitchingProcessingOnHasThePlugInOn)
{
    struct Case {
        const char* host;
        int32 frames;
        int ends;
    };
    const Case cases[] = {
        {"processes audio: the copy on the controller", 64, 31},
        {"passes parameters without audio: its own value on the controller", 0, 30},
    };
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        HandingBack made;
        ASSERT_NO_FATAL_FAILURE(handingBack(made));
        vst3test::Vst3Instance& instance = *made.instance;
        instance.hostEdit(made.id, 64.0 / 127.0);
        instance.process(64);
        mainThreadTick();
        (void)instance.processor()->setProcessing(0); /* not every kit answers it: the processing is checked */
        instance.activate(false);
        instance.setup(kRealtime, 64, 48000.0);
        instance.activate(true);
        instance.process(c.frames);
        made.panelEdit(30);
        mainThreadTick();
        ASSERT_TRUE(made.reported(30)) << "the panel edit was decoded and reported";
        made.panelEdit(31);
        if (c.frames == 0) {
            EXPECT_EQ(instance.controller()->setParamNormalized(made.id, 30.0 / 127.0), Steinberg::kResultOk);
        }
        instance.process(c.frames); // hands the report back, on the controller too
        mainThreadTick();
        instance.process(c.frames);
        mainThreadTick();
        EXPECT_EQ(made.cutoff->getValue(), c.ends) << "the core";
        EXPECT_NEAR(instance.controller()->getParamNormalized(made.id), c.ends / 127.0, 0.25 / 127.0)
            << "what the host reads";
        vst3test::MemoryStream saved;
        ASSERT_EQ(instance.saveState(saved), kResultOk);
        instance.hostEdit(made.id, 0.0);
        instance.process(64);
        ASSERT_EQ(instance.loadState(saved), kResultOk);
        EXPECT_EQ(made.cutoff->getValue(), c.ends) << "the saved state";
    }
}

// A text typed into the host's field converts through the model's own
// conversion ('mrvx' 'txtv'): every display text the plug-in gives for a
// parameter converts back to a value that shows the same text, for every
// parameter with a slot, at both ends of its range and along it; nothing is
// set by it. The cutoff's own text "100" gives 100's value while the cutoff
// stands at 30 (before: the current value, with kResultOk); a text that
// names no value answers kResultFalse and leaves the value alone.
TEST_F(RealCoreTest, EveryDisplayTextConvertsBackToItsValueAndNothingElseDoes)
{
    auto instance = initialized();
    IEditController* controller = instance->controller();
    const int32 n = controller->getParameterCount() - 32;
    const auto text = [&](ParamID id, double value) {
        String128 shown{};
        EXPECT_EQ(controller->getParamStringByValue(id, value, shown), kResultOk) << id;
        return fromUtf16(shown);
    };
    const auto convert = [&](ParamID id, const std::string& typed, ParamValue& value) {
        String128 utf16{};
        toUtf16(typed, utf16);
        return controller->getParamValueByString(id, utf16, value);
    };
    int converted = 0;
    int unnamed = 0;
    for (int32 index = 0; index < n; ++index) {
        const ParamID id = ParamID(index);
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(index, info), kResultOk);
        if (!(info.flags & ParameterInfo::kCanAutomate))
            continue;
        const ParamValue before = controller->getParamNormalized(id);
        for (double value : {0.0, 0.13, 0.37, 0.5, 0.77, 1.0}) {
            const std::string shown = text(id, value);
            // A value the model has no text for (the oscillators' wave list
            // names 63 of their 64 values) shows nothing, which names no value.
            if (shown.empty()) {
                ++unnamed;
                continue;
            }
            ParamValue back = -1.0;
            ASSERT_EQ(convert(id, shown, back), kResultOk) << "parameter " << id << " text '" << shown << "'";
            ASSERT_EQ(text(id, back), shown) << "parameter " << id << " at " << value;
            ++converted;
        }
        ParamValue untouched = -1.0;
        EXPECT_EQ(convert(id, "no value of it", untouched), kResultFalse) << id;
        EXPECT_EQ(untouched, -1.0);
        ASSERT_EQ(controller->getParamNormalized(id), before) << "parameter " << id << ": nothing set";
    }
    EXPECT_GT(converted, 6 * 1000) << "the automation list's parameters";
    EXPECT_LT(unnamed, converted / 100) << "values without a text are the exception";

    CVSTPlugIn* core = static_cast<VST3Wrapper*>(instance->component())->getCore();
    CParameterInstance* cutoff = wrappers::test::CoreSetting(*core, "Filter 1/Cutoff");
    ASSERT_NE(cutoff, nullptr);
    const ParamID id = ParamID(cutoff->getAutomationIndex());
    ASSERT_EQ(controller->setParamNormalized(id, 30 / 127.0), kResultOk);
    ParamValue value = -1.0;
    ASSERT_EQ(convert(id, "100", value), kResultOk);
    EXPECT_NEAR(value, 100 / 127.0, 0.25 / 127.0) << "the text's value, not the current one";
    EXPECT_EQ(cutoff->getValue(), 30);
    EXPECT_EQ(convert(id, "128", value), kResultFalse) << "beyond the range";
    EXPECT_EQ(convert(id, "", value), kResultFalse);
}

} // namespace
