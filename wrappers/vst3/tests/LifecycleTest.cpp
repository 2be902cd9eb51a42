// The wrapper's lifecycle on the test core: buses by the core's pin counts,
// initialize and terminate in every state, an instance without a core, and a
// host run loop that refuses the wrapper's timer.
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/vst3/VstStrings.h"
#include "platform/vst3/testing/HostObjects.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3wrapper::test;
using wrappers::test::CoreKind;

namespace {

class LifecycleTest : public WrapperFixture {};

struct BusName {
    std::string name;
    BusType type;
    bool operator==(const BusName&) const = default;
};

std::vector<BusName> buses(IComponent* component, MediaType media, BusDirection dir)
{
    std::vector<BusName> out;
    for (int32 i = 0; i < component->getBusCount(media, dir); ++i) {
        BusInfo info{};
        EXPECT_EQ(component->getBusInfo(media, dir, i, info), Steinberg::kResultOk);
        out.push_back({fromUtf16(info.name), info.busType});
    }
    return out;
}

TEST_F(LifecycleTest, BusesFollowTheCoresPins)
{
    struct Case {
        int32_t inputs, outputs;
        std::vector<BusName> outs, ins;
    };
    const Case cases[] = {
        {2, 6, {{"Out 1", kMain}, {"Out 2", kMain}, {"Out 3", kMain}}, {{"Dummy In", kMain}, {"Sidechain", kAux}}},
        {1, 4, {{"Out 1", kMain}, {"Out 2", kMain}}, {}},
    };
    loadHost();
    for (const Case& c : cases) {
        core().config.numInputs = c.inputs;
        core().config.numOutputs = c.outputs;
        auto instance = initialized();
        IComponent* component = instance->component();
        EXPECT_EQ(buses(component, kAudio, kOutput), c.outs);
        EXPECT_EQ(buses(component, kAudio, kInput), c.ins);
        EXPECT_EQ(buses(component, kEvent, kInput), (std::vector<BusName>{{"Midi In", kMain}}));
        BusInfo midi{};
        EXPECT_EQ(component->getBusInfo(kEvent, kInput, 0, midi), Steinberg::kResultOk);
        EXPECT_EQ(midi.channelCount, 16);
        EXPECT_EQ(midi.flags, uint32(BusInfo::kDefaultActive));
    }
}

TEST_F(LifecycleTest, InitializeOpensTheCoreOnceAndTerminateGoesDownThroughEveryState)
{
    auto instance = initialized();
    EXPECT_EQ(core().Count("CreateCVSTPlugInEx"), 1);
    EXPECT_EQ(lastCall("CreateCVSTPlugInEx")->a, 0);
    EXPECT_EQ(core().Count("open"), 1);
    EXPECT_EQ(instance->initialize(host->context()), kResultOk);  // a second initialize
    EXPECT_EQ(core().Count("CreateCVSTPlugInEx"), 1);

    EXPECT_EQ(instance->activate(true), kResultOk);
    EXPECT_EQ(instance->activate(true), kResultOk);  // already active: nothing
    EXPECT_EQ(core().Count("resume"), 1);
    core().callCount = 0;
    EXPECT_EQ(instance->terminate(), kResultOk);
    EXPECT_EQ(callNames(), (std::vector<std::string>{"suspend", "close", "destroy"}));
    EXPECT_EQ(instance->component()->getBusCount(kAudio, kOutput), 0);

    // A later initialize makes a new core.
    EXPECT_EQ(instance->initialize(host->context()), kResultOk);
    EXPECT_EQ(core().Count("CreateCVSTPlugInEx"), 1);
}

// A host object whose Linux run loop refuses the wrapper's timer is told in
// the log as an error naming the answer, once until terminate (offered again
// by the view's frame: no second line); one without a run loop is the usual
// case and says nothing. Either way the wrapper waits for the next object
// offered, and the frame's run loop that takes the timer holds it until
// terminate.
TEST_F(LifecycleTest, AHostRunLoopThatRefusesTheTimerIsToldAndTheNextOneTakesIt)
{
    const std::string refused = "VST3 wrapper: the host's run loop refused the wrapper's timer "
                                "(registerTimer answered kInvalidArgument, 2)";
    struct Case {
        const char* name;
        bool offered;
        size_t lines;
    };
    loadHost();
    for (const Case& c : {Case{"no run loop", false, 0}, Case{"a run loop that refuses", true, 1}}) {
        SCOPED_TRACE(c.name);
        auto* coarse = new vst3test::HostRunLoop(20);  // ticks every 20 ms at best: refuses 10
        auto* taking = new vst3test::HostRunLoop;
        host->application().offerRunLoop(c.offered ? coarse : nullptr);
        platform::log::Capture log;
        auto instance = initialized();
        auto view = std::make_unique<vst3test::ViewSession>(instance->createView("editor"));
        view->frame().runLoop = c.offered ? coarse : nullptr;
        ASSERT_EQ(view->view()->setFrame(&view->frame()), kResultOk);
        EXPECT_TRUE(coarse->timers().empty());
        size_t errors = 0;
        for (const platform::log::Record& record : log.Records())
            if (record.text.find(refused) != std::string::npos && record.priority == LOG_ERR)
                ++errors;
        EXPECT_EQ(errors, c.lines) << log.Text();
        EXPECT_EQ(log.Count("run loop"), c.lines) << log.Text();

        view->frame().runLoop = taking;
        ASSERT_EQ(view->view()->setFrame(&view->frame()), kResultOk);
        ASSERT_EQ(taking->timers().size(), 1u);
        EXPECT_EQ(taking->timers()[0].milliseconds, 10u);
        EXPECT_EQ(log.Count("run loop"), c.lines) << log.Text();
        view.reset();
        ASSERT_EQ(instance->terminate(), kResultOk);
        EXPECT_TRUE(taking->timers().empty()) << "the timer leaves with the core";
        host->application().offerRunLoop(nullptr);
        coarse->release();
        taking->release();
    }
}

TEST_F(LifecycleTest, SecondClassCreatesVariantOneAndTerminateWithoutInitializeDoesNothing)
{
    loadHost();
    auto never = host->create(0);
    EXPECT_EQ(never->terminate(), kResultOk);
    EXPECT_EQ(core().callCount.load(), 0);
    auto mirel = initialized(1);
    EXPECT_EQ(lastCall("CreateCVSTPlugInEx")->a, 1);
}

TEST_F(LifecycleTest, WithoutACoreInitializeFailsAndNothingReachesForOne)
{
    ASSERT_TRUE(wrappers::test::InstallCore(CoreKind::None));
    loadHost();
    auto instance = host->create(0);
    EXPECT_EQ(instance->initialize(host->context()), kNotInitialized);
    IComponent* component = instance->component();
    EXPECT_EQ(component->getBusCount(kAudio, kOutput), 0);
    EXPECT_EQ(component->getBusCount(kEvent, kInput), 0);
    IEditController* controller = instance->controller();
    EXPECT_EQ(controller->getParameterCount(), 32);
    EXPECT_EQ(controller->getParamNormalized(0), 0.0);
    EXPECT_EQ(controller->setParamNormalized(0, 1.0), kResultFalse) << "no core parameter to set";
    String128 text;
    EXPECT_EQ(controller->getParamStringByValue(0, 0.5, text), kResultFalse);
    vst3test::MemoryStream stream({1, 2, 3});
    EXPECT_EQ(instance->saveState(stream), kResultFalse);
    EXPECT_EQ(instance->loadState(stream), kResultFalse);
    EXPECT_EQ(instance->setup(kRealtime, 64), kResultOk);
    EXPECT_EQ(instance->activate(true), kResultOk);
    instance->shapeBuses({}, {2}, 64);
    vst3test::EventList events;
    events.noteOn(0, 60, 1.0f, 0);
    // No core renders the call: silence, never the host's old samples (left
    // unwritten before).
    std::fill(instance->outputs().channel(0, 0).begin(), instance->outputs().channel(0, 0).end(), 0.75f);
    EXPECT_EQ(instance->process(64, nullptr, &events), kResultOk);
    EXPECT_EQ(instance->outputs().peak(0), 0.0f);
    EXPECT_EQ(instance->units()->selectUnit(3), kResultOk);
    EXPECT_EQ(instance->units()->getSelectedUnit(), 0);
    ParamID id = 0;
    EXPECT_EQ(instance->midiMapping()->getMidiControllerAssignment(0, 0, 7, id), kResultFalse);
    {
        vst3test::ViewSession view(instance->createView("editor"));
        EXPECT_EQ(view.attach(kPlatformTypeNSView), kResultOk);
        EXPECT_TRUE(view.frame().resizes.empty());
    }
    EXPECT_EQ(instance->terminate(), kResultOk);
}

// After terminate the core is gone: a host that still processes gets
// silence on every output (left unwritten before).
TEST_F(LifecycleTest, AProcessCallAfterTerminateWritesSilence)
{
    auto instance = initialized();
    ASSERT_EQ(instance->setup(kRealtime, 64), kResultOk);
    ASSERT_EQ(instance->activate(true), kResultOk);
    instance->shapeBuses(64);
    EXPECT_EQ(instance->terminate(), kResultOk);
    for (int32 b = 0; b < instance->outputs().count(); ++b)
        for (int32 c = 0; c < instance->outputs().buffers()[b].numChannels; ++c)
            std::fill(instance->outputs().channel(b, c).begin(), instance->outputs().channel(b, c).end(), 0.75f);
    vst3test::EventList events;
    events.noteOn(0, 60, 1.0f, 0);
    EXPECT_EQ(instance->process(64, nullptr, &events), kResultOk);
    for (int32 b = 0; b < instance->outputs().count(); ++b)
        EXPECT_EQ(instance->outputs().peak(b), 0.0f) << "bus " << b;
}

// A host that terminates the instance on its main thread while its audio
// thread is inside a process call (the block held inside the core's
// render): the core is suspended, closed and deleted only after the block,
// never under it, and a process call after that writes silence. Before,
// terminate deleted the core the block was still using.
TEST_F(LifecycleTest, ATerminateDuringAProcessCallWaitsForTheBlock)
{
    auto instance = initialized();
    ASSERT_EQ(instance->setup(kRealtime, 64), kResultOk);
    ASSERT_EQ(instance->activate(true), kResultOk);
    instance->shapeBuses(64);
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, go = false;
    struct Seam {
        std::mutex* lock;
        std::condition_variable* changed;
        bool* inside;
        bool* go;
        static void Hold(const char* name, void* context)
        {
            auto& self = *static_cast<Seam*>(context);
            if (std::strcmp(name, "processReplacing") != 0)
                return;
            std::unique_lock hold(*self.lock);
            *self.inside = true;
            self.changed->notify_all();
            self.changed->wait(hold, [&] { return *self.go; });
        }
    } seam{&lock, &changed, &inside, &go};
    core().inside = &Seam::Hold;
    core().insideContext = &seam;
    // Time moves only by the test's steps: a wait on the clock shows.
    platform::clock::ScopedVirtual time(1'000'000'000ull, false);
    std::thread audio([&] { EXPECT_EQ(instance->process(64, nullptr, nullptr), kResultOk); });
    {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return inside; });
    }
    core().callCount = 0;
    std::atomic<bool> terminated{false};
    std::thread main([&] {
        EXPECT_EQ(instance->terminate(), kResultOk);
        terminated = true;
    });
    // The terminate either ends at once or waits for the block on the clock.
    while (!terminated && platform::clock::Sleepers() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(terminated) << "terminate ended while the block was under way";
    EXPECT_EQ(core().Count("suspend") + core().Count("close"), 0) << "the core went down inside its block";
    {
        std::lock_guard hold(lock);
        go = true;
    }
    changed.notify_all();
    audio.join();
    while (!terminated) {
        platform::clock::Advance(platform::clock::kNsPerMs);
        std::this_thread::yield();
    }
    main.join();
    core().inside = nullptr;
    EXPECT_EQ(core().Count("close"), 1);
    for (int32 b = 0; b < instance->outputs().count(); ++b)
        for (int32 c = 0; c < instance->outputs().buffers()[b].numChannels; ++c)
            std::fill(instance->outputs().channel(b, c).begin(), instance->outputs().channel(b, c).end(), 0.75f);
    EXPECT_EQ(instance->process(64, nullptr, nullptr), kResultOk);
    for (int32 b = 0; b < instance->outputs().count(); ++b)
        EXPECT_EQ(instance->outputs().peak(b), 0.0f) << "bus " << b;
}

} // namespace
