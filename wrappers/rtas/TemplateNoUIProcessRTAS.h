#pragma once
// The RTAS effect process's real-time part: renders through the core with
// the host's MIDI and transport, behind the master bypass, and reconfigures
// the core for a new block size on the main thread while it outputs silence.
#include "wrappers/rtas/TemplateNoUIProcess.h"

namespace QlShared {
class IBufferNotify {
public:
    virtual ~IBufferNotify() = default;
    virtual void Suspend() = 0;
    virtual void SetBlockSize(int32_t ignored, int32_t size) = 0;
    virtual void Resume() = 0;
};
} // namespace QlShared

class CTemplateNoUIProcessRTAS : public CTemplateNoUIProcess,
                                 public CEffectProcessRTAS,
                                 public QlShared::IBufferNotify {
public:
    CTemplateNoUIProcessRTAS();

    void UpdateControlValueInAlgorithm(int32_t index) override;
    ComponentResult GetLatency(int32_t* samples) override;
    void RenderAudio(float** inputs, float** outputs, int32_t frames) override;

    void Suspend() override;
    void SetBlockSize(int32_t ignored, int32_t size) override;
    void Resume() override;

    bool IsBypassed() const { return mBypassed.load(std::memory_order_relaxed) != 0; }

private:
    static constexpr int32_t kTableSize = 256;
    bool WatchBlockSize();
    void ReadBlockTime(SBlockTime& time);
    void TakeHostMidi(bool heard);
    void SwitchBypass(bool on);
    float* mTable[kTableSize];
};

CEffectProcess* NewTemplateNoUIProcessRTAS();
