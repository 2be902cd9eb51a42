#pragma once
// A host and a remote model for measuring the plug-in's real-time path: the
// host answers from one time-information record without allocating, the
// model counts what reaches it and moves the host's position on with every
// processed block. Used by the allocation test and the benchmark.
#include "plugin/shell/AudioProcessor.h"

#include "platform/vst2/AudioEffectX.h"
#include "platform/vst2/testing/VstTestHost.h"

#include <vector>

namespace shelltest {

inline VstTimeInfo& quietHostTime()
{
    static VstTimeInfo time{};
    return time;
}

inline VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    switch (opcode) {
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&quietHostTime());
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelRealtime;
    default:
        return 0;
    }
}

// The plug-in object: 6 outputs, 256-frame blocks at 44.1 kHz.
class CQuietEffect : public AudioEffectX {
public:
    CQuietEffect() : AudioEffectX(&quietHost, 1, 1)
    {
        setNumOutputs(6);
        setBlockSize(256);
        setSampleRate(44100.0f);
    }
    void processReplacing(float**, float**, VstInt32) override {}
};

class CQuietModel : public AudioProcessTarget {
public:
    explicit CQuietModel(COpenResumeGate& gate) : mGate(gate) {}
    void sendToDevice(const uint8_t*, int32_t, int64_t) override { ++mMessages; }
    void setRealtimeHeuristic(bool) override {}
    void sequencerTransport(bool) override {}
    void sendAllSoundOff(int64_t) override {}
    void requestSoundOffAtNextBlock() override { mGate.requestSoundOff(); }
    void setClockTempoIndex(int32_t) override {}
    void clockRunningChanged() override {}
    void enterAudioThread() override {}
    void leaveAudioThread() override {}
    void process(float**, float**, int32_t frames, bool, bool) override
    {
        ++mBlocks;
        VstTimeInfo& time = quietHostTime();
        time.samplePos += frames;
        time.ppqPos = time.samplePos / 44100.0 * 2.0;
    }
    void warnOfflineRendering() override {}

    COpenResumeGate& mGate;
    long mMessages = 0;
    long mBlocks = 0;
};

// One block's worth of host input: 64 events (every eighth a channel
// pressure) and six 256-frame outputs; the host's transport plays at
// 120 BPM from position 0 (`transportFlags` added, e.g. kVstTransportChanged).
struct CQuietBlock {
    explicit CQuietBlock(VstInt32 transportFlags = 0)
    {
        for (int i = 0; i < 64; ++i) {
            events.addMidi(i * 4, static_cast<uint8_t>((i % 8 == 7 ? 0xD0 : 0x90) | (i % 16)), 60, 100);
        }
        list = events.events();
        for (int c = 0; c < 6; ++c) {
            outputs[c] = buffer.data() + c * 256;
        }
        VstTimeInfo& time = quietHostTime();
        time = VstTimeInfo{};
        time.tempo = 120.0;
        time.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | transportFlags;
    }
    vst2test::EventBlock events;
    VstEvents* list = nullptr;
    std::vector<float> buffer = std::vector<float>(6 * 256);
    float* outputs[6] = {};
};

} // namespace shelltest
