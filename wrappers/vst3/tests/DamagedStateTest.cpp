// The wrapper's component state on the real plug-in core, generated: a
// saved state cut and damaged at every item boundary (DamagedStates) is
// refused whole (kResultFalse) and leaves the plug-in's state as it was; the
// whole state is taken (kResultOk) and is then the plug-in's state. A
// program of its own: a process loads one core.
#include "plugin/shell/VSTPlugIn.h"
#include "wrappers/common/testing/CoreModel.h"
#include "wrappers/common/testing/DamagedStates.h"
#include "wrappers/vst3/VST3Wrapper.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3wrapper::test;

namespace {

class DamagedStateTest : public WrapperFixture {
protected:
    DamagedStateTest() : WrapperFixture(wrappers::test::CoreKind::Real) {}

    static std::vector<uint8_t> Saved(vst3test::Vst3Instance& instance)
    {
        vst3test::MemoryStream stream;
        EXPECT_EQ(instance.saveState(stream), kResultOk);
        return stream.bytes();
    }
};

TEST_F(DamagedStateTest, AStateCutOrDamagedAtAnyItemBoundaryIsRefusedWholeAndChangesNothing)
{
    auto instance = initialized();
    CVSTPlugIn* core = static_cast<VST3Wrapper*>(instance->component())->getCore();
    ASSERT_NE(core, nullptr);
    // The cutoff of parts 1 and 2: the saved state carries both, in two of
    // its items (each part's single dump).
    ParamID ids[2] = {};
    for (int part = 0; part < 2; ++part) {
        CParameterInstance* cutoff = wrappers::test::CoreSetting(*core, "Filter 1/Cutoff", part);
        ASSERT_NE(cutoff, nullptr);
        ASSERT_GE(cutoff->getAutomationIndex(), 0);
        ids[part] = ParamID(cutoff->getAutomationIndex());
    }
    IEditController* controller = instance->controller();
    ASSERT_EQ(controller->setParamNormalized(ids[0], 100 / 127.0), kResultOk);
    ASSERT_EQ(controller->setParamNormalized(ids[1], 20 / 127.0), kResultOk);
    const std::vector<uint8_t> whole = Saved(*instance);
    ASSERT_EQ(controller->setParamNormalized(ids[0], 30 / 127.0), kResultOk);
    ASSERT_EQ(controller->setParamNormalized(ids[1], 90 / 127.0), kResultOk);
    const std::vector<uint8_t> before = Saved(*instance);
    ASSERT_NE(before, whole);

    const std::vector<wrappers::test::DamagedState> damaged = wrappers::test::DamagedStates(whole);
    ASSERT_GT(damaged.size(), 4 * 18u) << "every part's dump is an item";
    for (const wrappers::test::DamagedState& state : damaged) {
        vst3test::MemoryStream stream(state.bytes);
        EXPECT_EQ(instance->loadState(stream), kResultFalse) << state.what;
        ASSERT_EQ(Saved(*instance), before) << state.what << ": nothing of it applied";
    }
    vst3test::MemoryStream none;
    EXPECT_EQ(instance->loadState(none), kResultFalse) << "no state";
    EXPECT_EQ(Saved(*instance), before);

    vst3test::MemoryStream stream(whole);
    EXPECT_EQ(instance->loadState(stream), kResultOk);
    EXPECT_EQ(Saved(*instance), whole) << "all of it applied";
    EXPECT_NEAR(controller->getParamNormalized(ids[0]), 100 / 127.0, 0.25 / 127.0);
    EXPECT_NEAR(controller->getParamNormalized(ids[1]), 20 / 127.0, 0.25 / 127.0);
}

} // namespace
