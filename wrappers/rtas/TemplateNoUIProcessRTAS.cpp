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
        if (on != IsBypassed())
            SwitchBypass(on);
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

// Inside the block's use of the core: no change of the core runs meanwhile,
// and the next one sees what this one marks.
bool CTemplateNoUIProcessRTAS::WatchBlockSize()
{
    const int32_t size = GetBlockSize();
    if (size != mBlockSize.load(std::memory_order_relaxed) &&
        size != mPendingBlockSize.load(std::memory_order_relaxed)) {
        // Only when the host's block size changes: ReinitCore applies it.
        mPendingBlockSize.store(size, std::memory_order_relaxed);
        mCoreReady.store(0, std::memory_order_relaxed);
    }
    return mCoreReady.load(std::memory_order_relaxed) != 0;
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

// What one block writes and what the host's MIDI of the block becomes, by
// the state the host left the process in (the rule of what the core gets of
// the host's MIDI: wrappers/common/CoreEvents.h):
//
// | host state at the block                      | outputs (main and aux)       | the block's MIDI                 | test |
// |----------------------------------------------|------------------------------|----------------------------------|------|
// | the core ready, not bypassed                 | the core's audio             | to the core with the block,      | a    |
// |                                              |                              | after the ends it is owed        |      |
// | bypassed (core suspended)                    | the dry input on 0 and 1,    | dropped; its notes were ended    | b    |
// |                                              | silence on the rest          | when bypass went on              |      |
// | no core loaded                               | as bypassed                  | dropped                          | c    |
// | block size changed, until the idle tick      | silence                      | dropped, the notes it ends owed  | d    |
// | re-initialises the core (also the first      |                              | to the core's next block         |      |
// | block after the process is made)            |                              |                                  |      |
// | a change of the core under way on another    | silence                      | as above                         | e    |
// | thread (bypass, block size, sample rate,     |                              |                                  |      |
// | suspend or resume through IBufferNotify)     |                              |                                  |      |
// | longer than the scratch buffers with a host  | silence                      | as above                         | f    |
// | buffer missing                               |                              |                                  |      |
// | the process being destroyed                  | silence                      | as above                         | i    |
// | more than 1,024 events in the block          | the core's audio             | the first 1,024 to the core, the | g    |
// |                                              |                              | rest dropped as above            |      |
// | an event stamped outside the block           | the core's audio             | held inside it, in time order    | h    |
//
// A change of the core's state (SwitchBypass, ReinitCore, SetSampleRate, the
// IBufferNotify calls) waits for the block under way and keeps later blocks
// from the core until it ends (CoreChange); the render thread never waits
// for it.
// Tests: a, b: Process.NotesPlayedWhileBypassedNeverReachTheCoreAndBypassEndsTheSoundingOnes;
// c: Process.WithoutACoreOnlyTheBypassControlAndADryRender; d: Process.ANoteEndedWhileTheBlockSizeChangesIsEnded;
// e: Process.ABypassToggledDuringABlockWaitsForItsEnd; f: Process.ALongBlockWithAMissingHostBufferNeverOverrunsTheScratchBuffers;
// g: WrapperHost.EventsBeyondABlockAreDroppedAndTheDeliveredBlockEmptiesAfterProcess and
// CoreEvents.EventsBeyondTheHostsRoomAreDroppedWithTheirNotesEnded; h: CoreEvents.*; every row over generated
// host sequences: RtasHostSequences.EveryBlockWritesItsOutputsAndItsMidiReachesTheCoreInItOrEndsItsNotes;
// i: Process.DestroyingTheProcessDuringABlockWaitsForItsEnd (the destruction waits for the block under way).
void CTemplateNoUIProcessRTAS::RenderAudio(float** inputs, float** outputs, int32_t frames)
{
    const int32_t outputCount = std::min(GetNumOutputs() + GetNumAuxOutputs(), kTableSize);
    const int32_t inputCount = GetNumInputs();
    if (frames <= 0)
        return;
    const CoreInReach core(mCoreUse);
    // Out of reach: the scratch buffers may be changing too.
    if (!core || !WatchBlockSize()) {
        TakeHostMidi(false);
        Silence(outputs, outputCount, frames);
        return;
    }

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
        TakeHostMidi(false);
        Silence(outputs, outputCount, frames);
        return;
    }
    const bool heard = !IsBypassed() && mWrapper->HasCore();
    TakeHostMidi(heard);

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
    if (!heard) {
        // The dry input on the first pair, silence on the rest.
        for (int32_t c = 2; c < outputCount; ++c)
            if (mTable[c] != missing)
                std::fill_n(mTable[c], frames, 0.0f);
        return;
    }
    SBlockTime time;
    ReadBlockTime(time);
    mWrapper->Process(mTable, frames, &time);
}

// The host's MIDI of this block: queued for the core when it hears the
// block, else dropped (a bypassed block's drops are the bypass's, not
// logged).
void CTemplateNoUIProcessRTAS::TakeHostMidi(bool heard)
{
    if (!MidiInputEnabled() || !mHostMidi)
        return;
    const SHostMidiBuffer* buffer = mHostMidi->CurrentInput();
    for (int32_t i = 0; buffer && buffer->packets && i < buffer->count; ++i) {
        const SHostMidiPacket& packet = buffer->packets[i];
        if (heard)
            mWrapper->QueueMidiEvent(packet.bytes[0], packet.bytes[1], packet.bytes[2], packet.bytes[3],
                                     packet.timeStamp);
        else
            mWrapper->DropMidiEvent(packet.bytes[0], packet.bytes[1], packet.bytes[2], !IsBypassed());
    }
}

// Bypass on: the core's sounding notes ended, then the core suspended; off:
// resumed. Never beside a block the core renders.
void CTemplateNoUIProcessRTAS::SwitchBypass(bool on)
{
    const CoreChange change(*this);
    if (on == IsBypassed())
        return;
    if (on) {
        mBypassed.store(1, std::memory_order_relaxed);
        // The latency refresh's toggle lets no block through while bypass
        // is on (one change): nothing is dropped, nothing needs ending.
        if (!mRefreshingLatency)
            (void)mWrapper->EndSoundingNotes(); // none sounding: nothing to end
        platform::log::LogIfFailed(mWrapper->Suspend() != 0, "suspending the core");
    } else {
        platform::log::LogIfFailed(mWrapper->Resume() != 0, "resuming the core");
        mBypassed.store(0, std::memory_order_relaxed);
    }
}

void CTemplateNoUIProcessRTAS::Suspend()
{
    const CoreChange change(*this);
    platform::log::LogIfFailed(mWrapper->Suspend() != 0, "suspending the core");
}

void CTemplateNoUIProcessRTAS::SetBlockSize(int32_t, int32_t size)
{
    const CoreChange change(*this);
    mWrapper->SetBlockSize(size);
    mBlockSize.store(size, std::memory_order_relaxed);
}

void CTemplateNoUIProcessRTAS::Resume()
{
    const CoreChange change(*this);
    platform::log::LogIfFailed(mWrapper->Resume() != 0, "resuming the core");
    mCoreReady.store(1, std::memory_order_release);
}
