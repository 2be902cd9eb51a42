// Loads real third-party plug-ins (Debian's dpf-plugins-vst, installed by
// scripts/install-deps.sh) through the test host: the interface's layouts and
// opcodes must match what plug-ins built elsewhere expect.

#include "platform/vst2/testing/VstTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using vst2test::VstTestHost;

// Paths are absolute, so the tests need the package's libraries at exactly these places; a missing
// one fails the load assertion.
const char* const kKars = "/usr/lib/vst/Kars-vst.so";            // a synthesizer
const char* const kFreeverb = "/usr/lib/vst/MaFreeverb-vst.so";  // a reverb

// Starts at 0, so an empty buffer counts as silence, and takes absolute values, so {-0.5, 0.2}
// gives 0.5. A NaN sample compares false in std::max and leaves the level as it was.
float peak(const std::vector<float>& samples) {
    float level = 0.0f;
    for (float sample : samples) {
        level = std::max(level, std::fabs(sample));
    }
    return level;
}

// What one plug-in's record and dispatcher must report. The rows at INSTANTIATE_TEST_SUITE_P fill
// the fields by position, so a field added or moved here must be followed there.
struct PluginFacts {
    const char* path;
    VstInt32 numInputs, numOutputs, numParams;
    bool synth;
    VstIntPtr category;
    VstInt32 continuousParam;  // a parameter that takes any value in 0..1
};

// Gives each test and plug-in pair its own host with a freshly made effect. A fatal failure in
// SetUp keeps the test body from running, so the bodies use effect() without a null check.
class ThirdPartyPlugin : public ::testing::TestWithParam<PluginFacts> {
protected:
    void SetUp() override {
        ASSERT_TRUE(mHost.load(GetParam().path)) << mHost.lastError() << " (scripts/install-deps.sh installs it)";
        ASSERT_NE(mHost.create(), nullptr);
    }
    VstTestHost mHost;
};

TEST_P(ThirdPartyPlugin, RecordHasTheInterfaceLayout) {
    const PluginFacts& facts = GetParam();
    AEffect* e = mHost.effect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->user, &mHost);
    EXPECT_EQ(e->numInputs, facts.numInputs);
    EXPECT_EQ(e->numOutputs, facts.numOutputs);
    EXPECT_EQ(e->numParams, facts.numParams);
    EXPECT_EQ(e->numPrograms, 1);
    EXPECT_NE(e->flags & effFlagsCanReplacing, 0);
    // The masked flag is some bit, not necessarily 1, so it is reduced to a bool before it is
    // compared with the expected one.
    EXPECT_EQ((e->flags & effFlagsIsSynth) != 0, facts.synth);
    EXPECT_NE(e->processReplacing, nullptr);
    // The plug-in asked for the host's interface version while it was made.
    ASSERT_FALSE(mHost.requests().empty());
    EXPECT_EQ(mHost.requests().front().opcode, audioMasterVersion);
    EXPECT_EQ(mHost.dispatch(effGetPlugCategory), facts.category);
    EXPECT_EQ(mHost.dispatch(effGetVstVersion), kVstVersion);
}

TEST_P(ThirdPartyPlugin, ParametersAreSetAndReadBack) {
    AEffect* e = mHost.effect();
    mHost.start();
    const VstInt32 index = GetParam().continuousParam;
    // Two values, because a getter that answered a constant could match one of them but not both.
    for (float value : {0.3f, 0.7f}) {
        e->setParameter(e, index, value);
        EXPECT_NEAR(e->getParameter(e, index), value, 1e-4);
    }
    // The display follows the value (the text is the plug-in's own).
    char before[64] = {}, after[64] = {};
    // The parameter still holds 0.7 from the loop, so the two texts compared are those for 0.7 and
    // 0.4.
    mHost.dispatch(effGetParamDisplay, index, 0, before);
    e->setParameter(e, index, 0.4f);
    mHost.dispatch(effGetParamDisplay, index, 0, after);
    EXPECT_STRNE(before, after);
    mHost.suspend();
    mHost.close();
    EXPECT_EQ(mHost.effect(), nullptr);
}

// The last argument names each instance. GoogleTest needs these names to be unique, so a second
// synthesizer or a second effect would need more than the synth flag to tell them apart.
INSTANTIATE_TEST_SUITE_P(Debian, ThirdPartyPlugin,
                         ::testing::Values(PluginFacts{kKars, 0, 1, 3, true, kPlugCategSynth, 2},
                                           PluginFacts{kFreeverb, 1, 1, 4, false, kPlugCategEffect, 1}),
                         [](const auto& info) { return std::string(info.param.synth ? "Kars" : "MaFreeverb"); });

TEST(ThirdPartyPluginNames, ParameterNamesComeThroughTheDispatcher) {
    struct Row {
        const char* path;
        VstInt32 index;
        const char* name;
    };
    const Row rows[] = {
        {kKars, 0, "Sustain"}, {kKars, 1, "Release"}, {kKars, 2, "Volume"},
        {kFreeverb, 0, "fb2"}, {kFreeverb, 1, "damp"}, {kFreeverb, 3, "spread"},
    };
    for (const Row& row : rows) {
        VstTestHost host;
        ASSERT_TRUE(host.load(row.path)) << host.lastError();
        ASSERT_NE(host.create(), nullptr);
        // Four times the interface's length, zeroed, leaves room for a plug-in that writes a
        // longer name than the constant allows.
        char name[kVstMaxParamStrLen * 4] = {};
        host.dispatch(effGetParamName, row.index, 0, name);
        EXPECT_STREQ(name, row.name) << row.path;
    }
}

TEST(ThirdPartyPluginSound, NoteOnThroughProcessEventsMakesKarsSound) {
    VstTestHost host;
    ASSERT_TRUE(host.load(kKars)) << host.lastError();
    ASSERT_NE(host.create(), nullptr);
    char name[kVstMaxEffectNameLen + 1] = {};
    EXPECT_EQ(host.dispatch(effGetEffectName, 0, 0, name), 1);
    EXPECT_STREQ(name, "Kars");
    host.start();

    host.processOnAudioThread(2, 256);
    EXPECT_EQ(peak(host.output(0)), 0.0f) << "silent before a note";

    // The callback runs for each block, but only block 0 gets the note. No note-off follows, and
    // output(0) holds the last block, so the note must still sound three blocks after it began.
    host.processOnAudioThread(4, 256, [](int block, vst2test::EventBlock& events) {
        if (block == 0) {
            events.addMidi(16, 0x90, 60, 100);  // note on, middle C
        }
    });
    EXPECT_GT(peak(host.output(0)), 0.05f);
    // The 2 silent blocks and the 4 with the note.
    EXPECT_EQ(host.blocksProcessed(), 6);
    host.suspend();
    host.close();
}

TEST(ThirdPartyPluginSound, FreeverbTurnsAnImpulseIntoATail) {
    VstTestHost host;
    ASSERT_TRUE(host.load(kFreeverb)) << host.lastError();
    ASSERT_NE(host.create(), nullptr);
    host.start();
    // A block before the impulse must be silent, so that the level measured later can only come
    // from the impulse.
    host.processBlock(256);
    EXPECT_EQ(peak(host.output(0)), 0.0f);
    host.input(0).assign(256, 0.0f);
    host.input(0)[0] = 1.0f;
    host.processBlock(256);
    // Clears the impulse before the loop: what comes out from here on is what the reverb has kept,
    // not input passed through.
    host.input(0).assign(256, 0.0f);
    float tail = 0.0f;
    // Takes the loudest of 16 * 256 = 4096 samples, as the echoes need not fall in the first
    // block.
    for (int block = 0; block < 16; ++block) {
        host.processBlock(256);
        tail = std::max(tail, peak(host.output(0)));
    }
    EXPECT_GT(tail, 0.001f);
    host.suspend();
    host.close();
}

}  // namespace
