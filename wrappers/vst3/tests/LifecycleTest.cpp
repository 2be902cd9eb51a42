// The wrapper's lifecycle on the test core: buses by the core's pin counts,
// initialize and terminate in every state, and an instance without a core.
#include "platform/vst3/VstStrings.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(instance->process(64, nullptr, &events), kResultOk);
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

} // namespace
