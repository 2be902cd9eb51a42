#include "wrappers/rtas/TemplateNoUIProcessRTAS.h"

#include "platform/rtas/HostMidi.h"
#include "platform/system/Log.h"
#include "wrappers/rtas/PlugInIdentity.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kDefaultTicksPerQuarter = 960000;

// Read once per loaded file.
bool MidiInputEnabled()
{
    static const bool enabled = (PlugInIdentity().flags & kIdentityMidiInput) != 0;
    return enabled;
}

void Silence(float** outputs, int32_t count, int32_t frames)
{
    for (int32_t c = 0; c < count; ++c)
        if (outputs && outputs[c])
            std::fill_n(outputs[c], frames, 0.0f);
}

} // namespace

CEffectProcess* NewTemplateNoUIProcessRTAS() { return new CTemplateNoUIProcessRTAS; }

CTemplateNoUIProcessRTAS::CTemplateNoUIProcessRTAS() { std::fill_n(mTable, kTableSize, MissingBuffer()); }

void CTemplateNoUIProcessRTAS::UpdateControlValueInAlgorithm(int32_t index)
{
    int32_t bypassValue = 0;
    if (GetControlValue(GetMasterBypassControlIndex(), &bypassValue) == kRtasNoErr) {
        const bool on = CPluginControl_OnOff::ConvertControlToBool(bypassValue);
        if (on && !IsBypassed()) {
            mBypassed.store(1, std::memory_order_relaxed);
            platform::log::LogIfFailed(mWrapper->Suspend() != 0, "suspending the core");
        } else if (!on && IsBypassed()) {
            mBypassed.store(0, std::memory_order_relaxed);
            platform::log::LogIfFailed(mWrapper->Resume() != 0, "resuming the core");
        }
    }
    if (index < 2)
        return;
    // A control the wrapper brings to the core's value on another thread
    // meanwhile takes it again after this change (the host's, newer).
    const CPluginWrapperLite_RTAS::HostControlChange change(*mWrapper, index - 2);
    int32_t value = 0;
    if (GetControlValue(index, &value) != kRtasNoErr)
        return;
    CPluginControl* control = GetControl(index);
    float x = CPluginControl_OnOff::ConvertControlToBool(value) ? 1.0f : 0.0f;
    if (auto* continuous = dynamic_cast<CPluginControl_Continuous*>(control))
        x = float(continuous->ConvertControlToContinuous(value));
    mWrapper->SetParameter(index - 2, x);
}

ComponentResult CTemplateNoUIProcessRTAS::GetLatency(int32_t* samples)
{
    if (samples)
        *samples = int16_t(mWrapper->GetInitialDelay());
    return kRtasNoErr;
}

bool CTemplateNoUIProcessRTAS::WatchBlockSize()
{
    const int32_t size = GetBlockSize();
    if (size != mBlockSize.load(std::memory_order_relaxed) &&
        size != mPendingBlockSize.load(std::memory_order_relaxed)) {
        // Rare: only when the host's block size changes.
        VCriticalSectionHolder hold(*mLock);
        if (size != mBlockSize.load(std::memory_order_relaxed)) {
            mPendingBlockSize.store(size, std::memory_order_relaxed);
            mCoreReady.store(0, std::memory_order_release);
        }
    }
    return mCoreReady.load(std::memory_order_acquire) != 0;
}

void CTemplateNoUIProcessRTAS::ReadBlockTime(SBlockTime& time)
{
    time = SBlockTime{120.0, 0, 0.0, 4, 4, 0};
    if (!mHostMidi)
        return;
    mHostMidi->GetTempo(&time.tempo);
    bool playing = false;
    mHostMidi->IsTransportPlaying(&playing);
    time.playing = playing ? 1 : 0;
    uint32_t ticksPerQuarter = 0;
    mHostMidi->GetTicksPerQuarter(&ticksPerQuarter);
    if (ticksPerQuarter == 0)
        ticksPerQuarter = kDefaultTicksPerQuarter;
    mHostMidi->GetMeter(&time.numerator, &time.denominator);
    int32_t high = 0;
    uint32_t low = 0;
    mHostMidi->GetCurrentTicks(&high, &low);
    const int64_t ticks = int64_t((uint64_t(uint32_t(high)) << 32) | low);
    time.ppqPosition = double(ticks) / double(ticksPerQuarter);
    if (time.tempo > 0.0)
        time.samplePosition = int64_t(GetSampleRate() / (time.tempo / 60.0) * time.ppqPosition);
}

void CTemplateNoUIProcessRTAS::RenderAudio(float** inputs, float** outputs, int32_t frames)
{
    const int32_t outputCount = std::min(GetNumOutputs() + GetNumAuxOutputs(), kTableSize);
    const int32_t inputCount = GetNumInputs();
    if (frames <= 0)
        return;
    if (!WatchBlockSize()) {
        Silence(outputs, outputCount, frames);
        return;
    }

    if (MidiInputEnabled() && mHostMidi) {
        if (const SHostMidiBuffer* buffer = mHostMidi->CurrentInput()) {
            for (int32_t i = 0; buffer->packets && i < buffer->count; ++i) {
                const SHostMidiPacket& packet = buffer->packets[i];
                mWrapper->QueueMidiEvent(packet.bytes[0], packet.bytes[1], packet.bytes[2], packet.bytes[3],
                                         packet.timeStamp);
            }
        }
    }
    SBlockTime time;
    ReadBlockTime(time);

    float* const missing = MissingBuffer();
    bool usesMissing = false;
    for (int32_t c = 0; c < outputCount; ++c) {
        mTable[c] = outputs && outputs[c] ? outputs[c] : missing;
        usesMissing |= mTable[c] == missing;
    }
    float* in[2] = {missing, missing};
    for (int32_t c = 0; c < std::min(inputCount, 2); ++c) {
        in[c] = inputs && inputs[c] ? inputs[c] : missing;
        usesMissing |= in[c] == missing;
    }
    if (usesMissing && frames > ScratchFrames()) {
        // The stand-in buffer would overflow: this block stays silent.
        mOverlongRender.store(frames, std::memory_order_relaxed);
        Silence(outputs, outputCount, frames);
        return;
    }

    // The core processes in place: the input goes into the table first.
    if (inputCount == 1) {
        if (mTable[0] != in[0])
            std::memcpy(mTable[0], in[0], sizeof(float) * size_t(frames));
        if (mTable[1] != in[0])
            std::memcpy(mTable[1], in[0], sizeof(float) * size_t(frames));
    } else if (inputCount >= 2) {
        for (int32_t c = 0; c < 2; ++c)
            if (mTable[c] != in[c])
                std::memcpy(mTable[c], in[c], sizeof(float) * size_t(frames));
    }
    if (IsBypassed())
        return;
    mWrapper->Process(mTable, frames, &time);
}

void CTemplateNoUIProcessRTAS::Suspend()
{
    platform::log::LogIfFailed(mWrapper->Suspend() != 0, "suspending the core");
}

void CTemplateNoUIProcessRTAS::SetBlockSize(int32_t, int32_t size)
{
    VCriticalSectionHolder hold(*mLock);
    mWrapper->SetBlockSize(size);
    mBlockSize.store(size, std::memory_order_relaxed);
}

void CTemplateNoUIProcessRTAS::Resume()
{
    VCriticalSectionHolder hold(*mLock);
    platform::log::LogIfFailed(mWrapper->Resume() != 0, "resuming the core");
    mCoreReady.store(1, std::memory_order_release);
}
