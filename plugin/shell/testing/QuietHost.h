#pragma once
// A host and a remote model for measuring the plug-in's real-time path: the
// host answers from one time-information record without allocating, the
// model counts what reaches it and moves the host's position on with every
// processed block. Used by the allocation test and the benchmark.
#include "plugin/shell/AudioProcessor.h"

#include "platform/vst2/AudioEffectX.h"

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

} // namespace shelltest
