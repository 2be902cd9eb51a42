// The plug-in's real-time block without the device: processEvents with 64
// host events, then the process call with the clock decision from the host's
// time information and the clocks of the block.
#include "plugin/shell/AudioProcessor.h"

#include "platform/vst2/AudioEffectX.h"
#include "platform/vst2/testing/VstTestHost.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

VstTimeInfo gHostTime{};

VstIntPtr benchHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    switch (opcode) {
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&gHostTime);
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelRealtime;
    default:
        return 0;
    }
}

class CBenchEffect : public AudioEffectX {
public:
    CBenchEffect() : AudioEffectX(&benchHost, 1, 1)
    {
        setNumOutputs(6);
        setBlockSize(256);
        setSampleRate(44100.0f);
    }
    void processReplacing(float**, float**, VstInt32) override {}
};

class CNullModel : public AudioProcessTarget {
public:
    void sendToDevice(const uint8_t* bytes, int32_t, int64_t time) override { benchmark::DoNotOptimize(bytes[0] + time); }
    void setRealtimeHeuristic(bool) override {}
    void sequencerTransport(bool) override {}
    void sendAllSoundOff(int64_t) override {}
    void requestSoundOffAtNextBlock() override {}
    void setClockTempoIndex(int32_t) override {}
    void clockRunningChanged() override {}
    void enterAudioThread() override {}
    void leaveAudioThread() override {}
    void process(float**, float**, int32_t frames, bool, bool) override
    {
        gHostTime.samplePos += frames;
        gHostTime.ppqPos = gHostTime.samplePos / 44100.0 * 2.0;
    }
    void warnOfflineRendering() override {}
};

void BM_ProcessEvents64AndBlock(benchmark::State& state)
{
    CBenchEffect effect;
    COpenResumeGate gate;
    CNullModel model;
    SetupWarnings warnings;
    // Made on another thread: the benchmark's thread is then the host's
    // audio thread, not the plug-in's creating thread.
    std::unique_ptr<CAudioProcessor> processor;
    std::thread([&] { processor = std::make_unique<CAudioProcessor>(effect, model, gate, warnings, 16); }).join();
    gate.beginOpen();
    gate.finishOpen();
    processor->resume();

    vst2test::EventBlock events;
    for (int i = 0; i < 64; ++i) {
        events.addMidi(i * 4, static_cast<uint8_t>((i % 8 == 7 ? 0xD0 : 0x90) | (i % 16)), 60, 100);
    }
    VstEvents* list = events.events();
    std::vector<float> buffer(6 * 256);
    float* outputs[6];
    for (int c = 0; c < 6; ++c) {
        outputs[c] = buffer.data() + c * 256;
    }
    gHostTime = VstTimeInfo{};
    gHostTime.tempo = 120.0;
    gHostTime.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid;
    for (auto _ : state) {
        processor->processEvents(list);
        processor->processAudio(nullptr, outputs, 256, true);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ProcessEvents64AndBlock);

} // namespace
