// The library side on a small group of the test's own: creation, effect
// types, processes and their controls, the host's reports and messages, and
// the host MIDI interface by version, through the selector dispatch.
#include "platform/rtas/PlugInLibrary.h"

#include "platform/rtas/EffectGroup.h"
#include "platform/rtas/HostMidi.h"
#include "platform/rtas/PlugInChunk.h"
#include "platform/rtas/Process.h"
#include "platform/rtas/testing/TestHostMidi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Reports {
    std::vector<std::pair<int32_t, int32_t>> changes;
    std::vector<std::pair<int32_t, int32_t>> touches;
    std::vector<std::string> messages;
    rtastest::CTestHostMidi midi;
    // The newest version GetMidi answers. At 1 a request for 2 gets null, so the probe has to fall
    // back.
    int32_t midiVersion = 1;
    std::vector<int32_t> asked;
};

CHostMidiInterface* GetMidi(void* host, int32_t version)
{
    auto* r = static_cast<Reports*>(host);
    // Recorded before the answer is chosen, so that refused versions show up as well.
    r->asked.push_back(version);
    return version <= r->midiVersion ? &r->midi : nullptr;
}

struct Probe : CEffectProcessRTAS {
    // The library makes and deletes the process behind the selectors; this list lets the test
    // reach the object and see that it was really destroyed.
    Probe() { instances.push_back(this); }
    ~Probe() override { std::erase(instances, this); }
    void EffectInit() override
    {
        AddControl(new CPluginControl_OnOff(RtasCode("bypa"), "Bypass", false, true));
        // Controls count from 1 in the order they are added: the bypass above is control 1, this
        // gain control 2, and 3 is the first index refused.
        AddControl(new CPluginControl_Linear(RtasCode("gain"), "Gain", 0.0, 1.0, 0.01, 0.25, true));
        DefineMasterBypassControlIndex(1);
        AddAOS(new CAOSInfo(1, 3, "Out 3+4", 1));
        // Asks for the newer interface first and falls back to 1 only on null, which leaves 2, 1
        // in the host's record.
        midi = GetHostMidiInterface(2);
        if (!midi)
            midi = GetHostMidiInterface(1);
    }
    void UpdateControlValueInAlgorithm(int32_t index) override { updates.push_back(index); }
    void RenderAudio(float**, float** outputs, int32_t frames) override
    {
        // Writes the block size, not the frame count, so the output tells which of the two the
        // process saw. Only channel 0 is written.
        for (int32_t i = 0; i < frames; ++i)
            outputs[0][i] = float(GetBlockSize());
    }
    std::vector<int32_t> updates;
    CHostMidiInterface* midi = nullptr;
    static inline std::vector<Probe*> instances;
};

struct Group : CEffectGroup {
    void CreateEffectTypes() override
    {
        auto* stereo = new CEffectTypeRTAS(RtasCode("ster"), RtasCode("PROD"), 2048);
        stereo->DefineTypeNames("Probe");
        stereo->AddGestalt(8);
        stereo->DefineCreateProcess([]() -> CEffectProcess* { return new Probe; });
        AddEffectType(stereo);
        auto* mono = new CEffectTypeRTAS(RtasCode("mono"), RtasCode("PROD"), 0);
        mono->DefineStemFormats(kRtasStemMono, kRtasStemMono);
        AddEffectType(mono); // no factory: its processes cannot be made
    }
};

class PlugInLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The callbacks get the fixture's reports back as their first argument. They drop the
        // process number, since the test keeps just one process alive.
        SRtasHostContext context{&reports, GetMidi, nullptr,
                                 [](void* h, int32_t, int32_t i, int32_t v) {
                                     static_cast<Reports*>(h)->changes.emplace_back(i, v);
                                 },
                                 [](void* h, int32_t, int32_t i, int32_t t) {
                                     static_cast<Reports*>(h)->touches.emplace_back(i, t);
                                 },
                                 [](void* h, int32_t, const void* record, int32_t size) {
                                     // The record comes with a size and no promise of a
                                     // terminator, so the string is built from both.
                                     static_cast<Reports*>(h)->messages.emplace_back(
                                         static_cast<const char*>(record), size_t(size));
                                 }};
        ASSERT_EQ(CreateRtasPlugIn(&context, [] { return static_cast<CEffectGroup*>(new Group); }), 0);
    }
    // Runs while reports still exists, whose address the context carries. It also leaves no group
    // behind for a test that expects none.
    void TearDown() override { CloseRtasPlugIn(); }
    ComponentResult Call(int32_t selector, SRtasCall& call) { return DispatchRtasSelector(selector, &call); }

    Reports reports;
};

// Uses no fixture, because the dispatch must find no group here. A factory that returns null has
// to give the same error as having no plug-in at all.
TEST(PlugInLibraryWithoutGroup, AnswersNoGroupAndAFailedFactoryIsReported)
{
    SRtasCall call;
    EXPECT_EQ(DispatchRtasSelector(kRtasCountEffectTypes, &call), kRtasNoGroupErr);
    EXPECT_EQ(CreateRtasPlugIn(nullptr, [] { return static_cast<CEffectGroup*>(nullptr); }), kRtasNoGroupErr);
}

TEST_F(PlugInLibrary, TypesProcessesControlsAndReports)
{
    SRtasCall call;
    ASSERT_EQ(Call(kRtasCountEffectTypes, call), kRtasNoErr);
    EXPECT_EQ(call.value, 2);
    SRtasEffectTypeInfo type{};
    call.index = 1;
    call.data = &type;
    ASSERT_EQ(Call(kRtasGetEffectType, call), kRtasNoErr);
    EXPECT_EQ(type.typeID, RtasCode("mono"));
    EXPECT_EQ(type.inputFormat, kRtasStemMono);

    SRtasCall make;
    make.index = 1;
    // Type 1 is the mono one without a factory, so creation fails even though the index is valid.
    EXPECT_EQ(Call(kRtasNewProcess, make), kRtasBadProcessErr);
    make.index = 0;
    make.number = 48000.0;
    make.value = 256;
    ASSERT_EQ(Call(kRtasNewProcess, make), kRtasNoErr);
    // The newest probe is the last in the list, as each constructor appends itself.
    Probe* probe = Probe::instances.back();
    EXPECT_DOUBLE_EQ(probe->GetSampleRate(), 48000.0);
    // EffectInit has already run when the creating call returns: version 2 was asked for and
    // refused, then 1 was granted.
    EXPECT_EQ(reports.asked, (std::vector<int32_t>{2, 1}));
    EXPECT_NE(probe->midi, nullptr);

    SRtasProcessIO io{};
    SRtasCall query;
    query.process = make.process;
    query.data = &io;
    ASSERT_EQ(Call(kRtasGetIO, query), kRtasNoErr);
    EXPECT_EQ(io.inputs, 2);
    EXPECT_EQ(io.outputs, 2);
    // The two auxiliary outputs come from the stem added in EffectInit and are counted apart from
    // the two main ones.
    EXPECT_EQ(io.auxOutputs, 2);
    EXPECT_EQ(io.masterBypass, 1);

    SRtasCall set;
    set.process = make.process;
    set.index = 2;
    set.value = 12345;
    ASSERT_EQ(Call(kRtasSetControlValue, set), kRtasNoErr);
    set.index = 3;
    // One past the last control. The refused call must reach neither the algorithm nor the host,
    // so both lists below hold just the one accepted change.
    EXPECT_EQ(Call(kRtasSetControlValue, set), kRtasBadIndexErr);
    EXPECT_EQ(probe->updates, (std::vector<int32_t>{2}));
    EXPECT_EQ(reports.changes, (std::vector<std::pair<int32_t, int32_t>>{{2, 12345}}));
    SRtasCall get;
    get.process = make.process;
    get.index = 2;
    ASSERT_EQ(Call(kRtasGetControlValue, get), kRtasNoErr);
    EXPECT_EQ(get.value, 12345);
    get.index = 1;
    Call(kRtasGetControlValue, get);
    // The bypass was never set, so it still holds its default, off, which is the lowest integer.
    EXPECT_EQ(get.value, INT32_MIN);
    EXPECT_EQ(probe->TouchControl(2), noErr);
    EXPECT_EQ(probe->ReleaseControl(2), noErr);
    EXPECT_EQ(reports.touches, (std::vector<std::pair<int32_t, int32_t>>{{2, 1}, {2, 0}}));

    // Messages wait for the idle; unknown chunks are the library's to refuse.
    EXPECT_EQ(probe->PostPlugInMessage("abc", 3), noErr);
    EXPECT_TRUE(reports.messages.empty());
    SRtasCall idle;
    Call(kRtasIdle, idle);
    EXPECT_EQ(reports.messages, (std::vector<std::string>{"abc"}));
    SRtasCall chunk;
    chunk.process = make.process;
    chunk.id = RtasCode("xxxx");
    EXPECT_EQ(Call(kRtasGetChunkSize, chunk), kRtasUnknownChunkErr);

    // The render reads the host's block size.
    SRtasCall block;
    // The process was made with a block size of 256; 64 must replace it before the render.
    block.process = make.process;
    block.value = 64;
    Call(kRtasSetBlockSize, block);
    float out[4] = {};
    // One pointer for each of the two main and two auxiliary outputs. They can share an array
    // because the probe writes just the first.
    float* outputs[4] = {out, out, out, out};
    SRtasCall render;
    render.process = make.process;
    render.outputs = outputs;
    render.value = 4;
    ASSERT_EQ(Call(kRtasRender, render), kRtasNoErr);
    // Four frames were rendered, yet the last sample is 64: the block size, neither the frame
    // count nor the 256 given at creation.
    EXPECT_EQ(out[3], 64.0f);

    SRtasCall remove;
    remove.process = make.process;
    ASSERT_EQ(Call(kRtasDeleteProcess, remove), kRtasNoErr);
    EXPECT_TRUE(Probe::instances.empty());
    // The call that worked before now names a deleted process and has to be refused by its number,
    // without reaching the destroyed probe.
    EXPECT_EQ(Call(kRtasRender, render), kRtasBadProcessErr);
}

} // namespace
