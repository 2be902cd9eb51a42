// Parameters, the wrapper's MIDI parameters and the component state on the
// test core.
#include "platform/system/HostClock.h"
#include "platform/vst3/VstStrings.h"
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3wrapper::test;

namespace {

class ParametersTest : public WrapperFixture {
protected:
    void configureParameters()
    {
        auto& config = core().config;
        config.numParams = 3;
        auto& p0 = config.params[0];
        std::strcpy(p0.name, "Cutoff [Part 2]");
        std::strcpy(p0.label, "Hz");
        p0.hasProperties = true;
        p0.automatable = true;
        p0.properties.category = 2;
        std::memcpy(p0.properties.shortLabel, "CutoffXY", 8);  // eight characters, no terminator
        auto& p1 = config.params[1];
        std::strcpy(p1.name, "Global [x] Switch");
        p1.hasProperties = true;
        p1.properties.flags = kVstParameterIsSwitch;
        std::strcpy(p1.display, "On");
        auto& p2 = config.params[2];
        std::strcpy(p2.name, "No properties");
    }
    // The MIDI bytes the core received in the next block.
    std::vector<std::array<uint8_t, 3>> nextBlockMidi(vst3test::Vst3Instance& instance)
    {
        const int32_t before = core().eventCount.load();
        instance.shapeBuses(64);
        instance.process(64);
        std::vector<std::array<uint8_t, 3>> out;
        const auto all = events();
        for (size_t i = size_t(before); i < all.size(); ++i)
            out.push_back({all[i].midi[0], all[i].midi[1], all[i].midi[2]});
        return out;
    }
};

ParameterInfo infoAt(IEditController* controller, int32 index)
{
    ParameterInfo info;
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(controller->getParameterInfo(index, info), kResultOk);
    return info;
}

TEST_F(ParametersTest, CoreParametersCarryTheCoresTextsUnitsAndFlags)
{
    configureParameters();
    core().values[0][0] = 0.625f;  // the core's starting value
    auto instance = initialized();
    IEditController* controller = instance->controller();
    ASSERT_EQ(controller->getParameterCount(), 3 + 32);

    ParameterInfo cutoff = infoAt(controller, 0);
    EXPECT_EQ(cutoff.id, 0u);
    EXPECT_EQ(fromUtf16(cutoff.title), "[Part 2]");
    EXPECT_EQ(fromUtf16(cutoff.shortTitle), "CutoffXY");
    EXPECT_EQ(fromUtf16(cutoff.units), "Hz");
    EXPECT_EQ(cutoff.unitId, 2);
    EXPECT_EQ(cutoff.stepCount, 0);
    // The default is the value the core started with, also after a change:
    // a host that takes its values from the defaults shows the core's.
    EXPECT_EQ(cutoff.defaultNormalizedValue, 0.625);
    EXPECT_EQ(infoAt(controller, 2).defaultNormalizedValue, 0.0);
    EXPECT_EQ(controller->setParamNormalized(0, 0.25), Steinberg::kResultOk);
    EXPECT_EQ(infoAt(controller, 0).defaultNormalizedValue, 0.625);
    EXPECT_EQ(cutoff.flags, int32(ParameterInfo::kCanAutomate));

    ParameterInfo toggle = infoAt(controller, 1);
    EXPECT_EQ(fromUtf16(toggle.title), "Global [x] Switch");  // unit 0 keeps the whole name
    EXPECT_EQ(toggle.stepCount, 1);
    EXPECT_EQ(toggle.flags, 0);

    String128 text;
    EXPECT_EQ(controller->getParamStringByValue(1, 1.0, text), kResultOk);
    EXPECT_EQ(fromUtf16(text), "On");
    EXPECT_EQ(controller->getParamStringByValue(3, 1.0, text), kResultFalse);
    EXPECT_EQ(controller->setParamNormalized(2, 0.75), Steinberg::kResultOk);
    EXPECT_FLOAT_EQ(float(controller->getParamNormalized(2)), 0.75f);
    // The text goes to the core's own conversion ('mrvx' 'txtv'), which sets
    // nothing; a text the core converts to no value answers kResultFalse
    // with the value untouched, never the parameter's current value.
    TChar typed[8] = {u'1', 0};
    ParamValue value = -1.0;
    core().callCount = 0;
    EXPECT_EQ(controller->getParamValueByString(2, typed, value), kResultFalse);
    EXPECT_EQ(value, -1.0);
    const auto* asked = lastCall("vendorSpecific");
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->b, VstIntPtr(CCONST('t', 'x', 't', 'v')));
    EXPECT_EQ(core().Count("setParameter"), 0);
    EXPECT_FLOAT_EQ(float(controller->getParamNormalized(2)), 0.75f);
    EXPECT_EQ(controller->getParamValueByString(35, typed, value), kResultFalse);
    // An index outside the list describes nothing.
    ParameterInfo none;
    EXPECT_EQ(controller->getParameterInfo(3 + 32, none), kInvalidArgument);
    EXPECT_EQ(controller->getParameterInfo(-1, none), kInvalidArgument);
    EXPECT_EQ(controller->normalizedParamToPlain(0, 0.3), 0.3);
}

TEST_F(ParametersTest, WrapperParametersFollowTheCoresPerChannel)
{
    struct Case {
        int classIndex;
        int32 index;  // offset from N
        ParamID id;
        UnitID unit;
        const char* title;
        double defaultValue;
    };
    const Case cases[] = {
        {0, 0, 0x100080, 1, "Aftertouch", 0.0},
        {0, 1, 0x100081, 1, "Pitchbend", 0.5},
        {0, 31, 0x10F081, 16, "Pitchbend", 0.5},
        {1, 7, 0x103081, 4, "Pitchbend", 0.5},
    };
    loadHost();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto instance = initialized(c.classIndex);
        IEditController* controller = instance->controller();
        const int32 n = core().config.numParams;
        EXPECT_EQ(controller->getParameterCount(), n + (c.classIndex == 0 ? 32 : 8));
        ParameterInfo info = infoAt(controller, n + c.index);
        EXPECT_EQ(info.id, c.id);
        EXPECT_EQ(info.unitId, c.unit);
        EXPECT_EQ(fromUtf16(info.title), c.title);
        EXPECT_EQ(fromUtf16(info.shortTitle), c.title);
        EXPECT_EQ(fromUtf16(info.units), "");
        EXPECT_EQ(info.defaultNormalizedValue, c.defaultValue);
        EXPECT_EQ(info.flags, int32(ParameterInfo::kCanAutomate));
        EXPECT_EQ(controller->getParamNormalized(c.id), c.defaultValue);
    }
}

TEST_F(ParametersTest, AftertouchAndPitchbendQueueMidiForTheNextBlock)
{
    auto instance = initialized();
    IEditController* controller = instance->controller();
    instance->setup(kRealtime, 64);
    EXPECT_EQ(controller->setParamNormalized(0x102081, 1.0), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(0x102081), 1.0);
    EXPECT_EQ(controller->setParamNormalized(0x100080, 0.5), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(0x100080), 0.5);
    // IDs of no listed parameter set nothing and say so.
    for (ParamID unlisted : {ParamID(0x100007), ParamID(0x110080), ParamID(0x0FFFFF), ParamID(core().config.numParams)})
        EXPECT_EQ(controller->setParamNormalized(unlisted, 0.5), kResultFalse) << std::hex << unlisted;
    // Both at the block's start, by channel (independent controls: the order
    // they were set in means nothing).
    const auto midi = nextBlockMidi(*instance);
    ASSERT_EQ(midi.size(), 2u);
    EXPECT_EQ(midi[0][0], 0xD0);
    EXPECT_EQ(midi[0][1], 0x40);
    EXPECT_EQ(midi[0][2], 0x00);  // a 2-byte message: the rest stays zero
    EXPECT_EQ(midi[1], (std::array<uint8_t, 3>{0xE2, 0x7F, 0x7F}));
    EXPECT_TRUE(nextBlockMidi(*instance).empty());
}

TEST_F(ParametersTest, StateIsTheCoresChunkWholeBothWays)
{
    platform::clock::ScopedVirtual time(1'000'000'000ull, true);
    auto instance = initialized();
    vst3test::MemoryStream saved;
    ASSERT_EQ(instance->saveState(saved), kResultOk);
    EXPECT_EQ(std::string(saved.bytes().begin(), saved.bytes().end()), "TESTCORE");
    EXPECT_FALSE(lastCall("getChunk")->a);  // not a preset

    // 40,000 bytes reach the core whole, far beyond 32 KiB.
    std::vector<uint8_t> big(40000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7);
    vst3test::MemoryStream stream(big);
    ASSERT_EQ(instance->loadState(stream), kResultOk);
    ASSERT_NE(lastCall("setChunk"), nullptr);
    EXPECT_EQ(lastCall("setChunk")->a, 40000);
    EXPECT_EQ(std::memcmp(core().restoredChunk, big.data(), wrappers::test::kTestCoreMaxChunk), 0);

    // No state, and a state the core refuses: kResultFalse, nothing to
    // announce.
    vst3test::MemoryStream empty;
    ASSERT_EQ(instance->loadState(empty), kResultFalse);
    EXPECT_EQ(lastCall("setChunk")->a, 0);
    vst3test::MemoryStream failing({1, 2, 3});
    failing.failReads = true;
    EXPECT_EQ(instance->loadState(failing), kResultFalse);
    EXPECT_EQ(lastCall("setChunk")->a, 0);
    mainThreadTick(); // the restart of the state taken above
    core().config.refuseChunks = true;
    instance->handler().clear();
    vst3test::MemoryStream refused(big);
    EXPECT_EQ(instance->loadState(refused), kResultFalse);
    EXPECT_EQ(lastCall("setChunk")->a, 40000);
    mainThreadTick();
    EXPECT_TRUE(instance->handler().callsOf(vst3test::HandlerCall::kRestart).empty());
    core().config.refuseChunks = false;

    // Active: the core stays resumed, as the host's audio thread goes on
    // processing meanwhile; the restored values are announced once the host
    // has left setState (it holds its lock there), on its main thread.
    instance->setup(kRealtime, 64);
    instance->activate(true);
    core().callCount = 0;
    vst3test::MemoryStream again;
    instance->saveState(again);
    vst3test::MemoryStream back(again.bytes());
    instance->handler().clear();
    instance->loadState(back);
    EXPECT_EQ(callNames(), (std::vector<std::string>{"getChunk", "setChunk"}));
    EXPECT_TRUE(instance->handler().refused().empty());
    EXPECT_TRUE(instance->handler().calls().empty());
    mainThreadTick();
    EXPECT_EQ(instance->handler().callsOf(vst3test::HandlerCall::kRestart),
              (std::vector<vst3test::HandlerCall>{{vst3test::HandlerCall::kRestart, kParamValuesChanged}}));
}

TEST_F(ParametersTest, EmptyChunkWritesNothingAndNoChunkFlagRefusesBoth)
{
    core().config.chunkSize = 0;
    auto instance = initialized();
    vst3test::MemoryStream saved;
    EXPECT_EQ(instance->saveState(saved), kResultOk);
    EXPECT_TRUE(saved.bytes().empty());

    core().config.programChunks = false;
    auto plain = host->create(0);
    plain->initialize(host->context());
    core().callCount = 0;
    vst3test::MemoryStream stream({1, 2, 3});
    EXPECT_EQ(plain->saveState(stream), kResultFalse);
    EXPECT_EQ(plain->loadState(stream), kResultFalse);
    EXPECT_EQ(stream.reads, 0);
    EXPECT_EQ(stream.bytes().size(), 3u);
    EXPECT_EQ(core().callCount.load(), 0);
}

TEST_F(ParametersTest, ControllerMappingAsksTheCoreForThePathOnThePart)
{
    auto instance = initialized();
    IMidiMapping* mapping = instance->midiMapping();
    ParamID id = 0;
    core().callCount = 0;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 3, 74, id), kResultFalse);  // the core answers null
    const auto* asked = lastCall("vendorSpecific");
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->a, VstInt32(CCONST('m', 'r', 'v', 'x')));
    EXPECT_EQ(asked->b, VstIntPtr(CCONST('g', 'p', 'f', 's')));
    EXPECT_FLOAT_EQ(float(asked->f), 3.1f);
    core().callCount = 0;
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 3, 92, id), kResultFalse);  // an empty row
    EXPECT_EQ(lastCall("vendorSpecific"), nullptr);
    EXPECT_EQ(mapping->getMidiControllerAssignment(0, 2, 128, id), kResultOk);
    EXPECT_EQ(id, 0x102080u);
    for (int16 channel : {-1, 16})
        EXPECT_EQ(mapping->getMidiControllerAssignment(0, channel, 129, id), kResultFalse) << channel;
}

// Endless bytes, as a broken or hostile stream gives them.
class EndlessStream : public vst3test::MemoryStream {
public:
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        std::memset(buffer, 0x55, size_t(numBytes));
        if (numBytesRead)
            *numBytesRead = numBytes;
        return kResultOk;
    }
};

TEST_F(ParametersTest, AStateBeyondTheBoundIsRefused)
{
    auto instance = initialized();
    auto* endless = new EndlessStream();
    EXPECT_EQ(instance->component()->setState(endless), kResultFalse);
    EXPECT_EQ(lastCall("setChunk"), nullptr);
    endless->release();
}

} // namespace
