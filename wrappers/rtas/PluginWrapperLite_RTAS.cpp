#include "wrappers/rtas/PluginWrapperLite_RTAS.h"

#include "platform/carbon/MacTextEditor.h"
#include "platform/vst2/VstOpcodes.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include "platform/system/Log.h"

namespace {
constexpr double kIdleInterval = 0.03;
constexpr VstInt32 kTransportFlagsMask = kVstTransportChanged | kVstTransportPlaying;
} // namespace

CPluginWrapperLite_RTAS* NewPluginWrapperLite_RTAS() { return new CPluginWrapperLite_RTAS; }

CPluginWrapperLite_RTAS::CPluginWrapperLite_RTAS() : mEvents(new UWrapperEvent[kWrapperEventsPerBlock]())
{
    for (int32_t i = 0; i < kWrapperEventsPerBlock; ++i)
        mFill.events[i] = &mEvents[size_t(i)].any;
    mTimeInfo.sampleRate = 44100.0;
    mTimeInfo.tempo = 120.0;
    mTimeInfo.timeSigNumerator = 4;
    mTimeInfo.timeSigDenominator = 4;
    mTimeInfo.flags = kVstPpqPosValid | kVstTempoValid;
    platform::log::LogIfRefused(TXNInitTextension(nullptr, 0, 0), "TXNInitTextension");
    platform::log::LogIfRefused(InstallEventLoopTimer(GetCurrentEventLoop(), kIdleInterval, kIdleInterval, IdleTimerProc, this, &mIdleTimer), "InstallEventLoopTimer");
}

CPluginWrapperLite_RTAS::~CPluginWrapperLite_RTAS()
{
    if (mEditorOpen)
        platform::log::LogIfFailed(CloseEditor() != 0, "closing the core's editor");
    if (mCoreRunning)
        platform::log::LogIfFailed(Suspend() != 0, "suspending the core");
    FreeScratch();
    if (mIdleTimer)
        platform::log::LogIfRefused(RemoveEventLoopTimer(mIdleTimer), "RemoveEventLoopTimer");
}

int32_t CPluginWrapperLite_RTAS::Load(const char* name)
{
    std::snprintf(mCoreName, sizeof mCoreName, "%s", name ? name : "");
    AEffect* effect = VSTPluginMain(AudioMasterCallback);
    // Without a core (none loadable, no record, a record without the magic)
    // nothing is bound: the wrapper stays usable and answers so.
    if (!effect || !effect->dispatcher)
        return 0;
    // The core's callbacks during the next steps find this wrapper.
    effect->resvd1 = reinterpret_cast<VstIntPtr>(this);
    if (effect->magic != kEffectMagic)
        return 0;
    mEffect = effect;
    mDispatcher = effect->dispatcher;
    mProcess = effect->process;
    mProcessReplacing = effect->processReplacing;
    mSetParameter = effect->setParameter;
    mGetParameter = effect->getParameter;
    Dispatcher(effOpen, 0, 0, nullptr, 0.0f);
    Dispatcher(effSetProgram, 0, 0, nullptr, 0.0f);
    mNumInputs = effect->numInputs;
    mNumOutputs = effect->numOutputs;
    const int32_t params = std::max(effect->numParams, 0);
    mParameterLocks.reset(new std::atomic<int32_t>[size_t(params)]());
    mHostChanges.reset(new HostChanges[size_t(params)]);
    mChannelCount = std::max({mNumInputs, mNumOutputs, 2});
    OnLoaded();
    return 1;
}

int32_t CPluginWrapperLite_RTAS::Unload()
{
    if (mEditorOpen)
        platform::log::LogIfFailed(CloseEditor() != 0, "closing the core's editor");
    if (mCoreRunning)
        platform::log::LogIfFailed(Suspend() != 0, "suspending the core");
    if (mEffect)
        Dispatcher(effClose, 0, 0, nullptr, 0.0f);
    mEffect = nullptr;
    mDispatcher = nullptr;
    mProcess = mProcessReplacing = nullptr;
    mSetParameter = nullptr;
    mGetParameter = nullptr;
    return 1;
}

int32_t CPluginWrapperLite_RTAS::GetEditorRect(int32_t* width, int32_t* height)
{
    if (!mEffect || !width || !height)
        return 0;
    ERect* rect = nullptr;
    Dispatcher(effEditGetRect, 0, 0, &rect, 0.0f);
    *width = rect ? rect->right : 0;
    *height = rect ? rect->bottom : 0;
    return 1;
}

int32_t CPluginWrapperLite_RTAS::OpenEditor(void* window, int32_t, int32_t y)
{
    if (!mEffect)
        return 0;
    if (!mEditorOpen) {
        ERect* rect = nullptr;
        Dispatcher(effEditGetRect, 0, 0, &rect, 0.0f);
        mEditorRect = rect ? *rect : ERect{};
        Dispatcher(effEditOpen, 0, 0, window, 0.0f);
        Dispatcher(effVendorSpecific, CCONST('Q', 'L', 'O', 'N'), CCONST('O', 'f', 'f', 'Y'), nullptr, float(y));
    }
    if (mCallback)
        mCallback->ResizeView(mEditorRect.right, mEditorRect.bottom);
    mEditorOpen = true;
    return 1;
}

int32_t CPluginWrapperLite_RTAS::CloseEditor()
{
    if (!mEffect)
        return 0;
    if (mEditorOpen) {
        mEditorOpen = false;
        Dispatcher(effEditClose, 0, 0, nullptr, 0.0f);
    }
    return 1;
}

void CPluginWrapperLite_RTAS::GetChannelCount(int32_t* count)
{
    if (count)
        *count = mChannelCount;
}

void CPluginWrapperLite_RTAS::SetSampleRate(float rate)
{
    if (!(rate >= 15000.0f && rate <= 200000.0f))
        rate = 44100.0f;
    mSampleRate = int32_t(rate);
    mTimeInfo.sampleRate = rate;
    if (mEffect)
        Dispatcher(effSetSampleRate, 0, 0, nullptr, rate);
}

void CPluginWrapperLite_RTAS::SetBlockSize(int32_t size)
{
    FreeScratch();
    mBlockSize = size;
    if (mEffect)
        Dispatcher(effSetBlockSize, size, size, nullptr, 0.0f);
    AllocateScratch();
}

int32_t CPluginWrapperLite_RTAS::GetNumParams() { return mEffect ? mEffect->numParams : 0; }

bool CPluginWrapperLite_RTAS::ValidParameter(int32_t index) const
{
    return mEffect && index >= 0 && index < mEffect->numParams;
}

float CPluginWrapperLite_RTAS::GetParameter(int32_t index)
{
    return ValidParameter(index) ? CallGetParameter(index) : 0.0f;
}

void CPluginWrapperLite_RTAS::SetParameter(int32_t index, float value)
{
    if (!ValidParameter(index) || mParameterLocks[size_t(index)].load(std::memory_order_relaxed))
        return;
    // The change the wrapper made itself, bringing this control to the
    // core's value on this thread: the core holds the value already (its
    // round trip through the control's 32-bit value may give another float
    // back). Only that one: the host runs on this thread too, and a change
    // it makes from inside the control's report (its automation putting its
    // value back) goes to the core as any host change.
    if (mControlsFollowingOn.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
        mOwnChangeAwaited.load(std::memory_order_relaxed) == index) {
        mOwnChangeAwaited.store(-1, std::memory_order_relaxed);
        return;
    }
    // An exact comparison: only a value the core does not hold is sent.
    if (CallGetParameter(index) != value)
        CallSetParameter(index, value);
}

void CPluginWrapperLite_RTAS::ParameterText(int32_t opcode, int32_t index, char* text)
{
    if (!text)
        return;
    text[0] = '\0';
    if (ValidParameter(index))
        Dispatcher(opcode, index, 0, text, 0.0f);
}

void CPluginWrapperLite_RTAS::GetParameterName(int32_t index, char* text) { ParameterText(effGetParamName, index, text); }

void CPluginWrapperLite_RTAS::GetParameterLabel(int32_t index, char* text)
{
    ParameterText(effGetParamLabel, index, text);
}

void CPluginWrapperLite_RTAS::GetParameterDisplay(int32_t index, char* text)
{
    ParameterText(effGetParamDisplay, index, text);
}

int32_t CPluginWrapperLite_RTAS::IsParameterSwitch(int32_t index)
{
    if (!ValidParameter(index))
        return 0;
    VstParameterProperties properties{};
    Dispatcher(effGetParameterProperties, index, 0, &properties, 0.0f);
    return properties.flags & kVstParameterIsSwitch;
}

int32_t CPluginWrapperLite_RTAS::Resume()
{
    if (!mEffect)
        return 0;
    Dispatcher(effMainsChanged, 1, 1, nullptr, 0.0f);
    mCoreRunning = true;
    return 1;
}

int32_t CPluginWrapperLite_RTAS::Suspend()
{
    if (!mEffect)
        return 0;
    Dispatcher(effMainsChanged, 0, 0, nullptr, 0.0f);
    mCoreRunning = false;
    return 1;
}

VstEvent* CPluginWrapperLite_RTAS::NextFillSlot()
{
    const VstInt32 n = mFill.numEvents;
    if (n >= kWrapperEventsPerBlock)
        return nullptr;
    VstEvent* slot = mFill.events[n];
    std::memset(static_cast<void*>(slot), 0, sizeof(UWrapperEvent));
    return slot;
}

void CPluginWrapperLite_RTAS::QueueMidiEvent(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, int32_t deltaFrames)
{
    VstEvent* slot = NextFillSlot();
    if (!slot) {
        DropMidiEvent(b0, b1, b2);
        return;
    }
    auto* event = reinterpret_cast<VstMidiEvent*>(slot);
    event->type = kVstMidiType;
    event->byteSize = sizeof(VstMidiEvent);
    event->deltaFrames = deltaFrames;
    event->midiData[0] = char(b0);
    event->midiData[1] = char(b1);
    event->midiData[2] = char(b2);
    event->midiData[3] = char(b3);
    ++mFill.numEvents;
}

void CPluginWrapperLite_RTAS::DropMidiEvent(uint8_t b0, uint8_t b1, uint8_t b2, bool counted)
{
    const uint8_t midi[3] = {b0, b1, b2};
    mCoreEvents.Dropped(midi, counted);
}

bool CPluginWrapperLite_RTAS::EndSoundingNotes()
{
    if (!mEffect)
        return false;
    VstEvents* ends = mCoreEvents.EndAll();
    if (ends)
        Dispatcher(effProcessEvents, 0, 0, ends, 0.0f);
    return ends != nullptr;
}

void CPluginWrapperLite_RTAS::QueueSysexEvent(uint8_t* data, int32_t count)
{
    VstEvent* slot = NextFillSlot();
    if (!slot) {
        VstEvent dropped{};
        dropped.type = kVstSysExType;
        mCoreEvents.Dropped(dropped);
        return;
    }
    // The caller's bytes must stay valid until the next Process.
    auto* event = reinterpret_cast<VstMidiSysexEvent*>(slot);
    event->type = kVstSysExType;
    event->byteSize = sizeof(VstMidiSysexEvent);
    event->dumpBytes = count;
    event->sysexDump = reinterpret_cast<char*>(data);
    ++mFill.numEvents;
}

void CPluginWrapperLite_RTAS::Process(float** buffers, int32_t frames, const SBlockTime* time)
{
    if (!mEffect)
        return;
    if (time) {
        mTimeInfo.timeSigNumerator = time->numerator;
        mTimeInfo.timeSigDenominator = time->denominator;
        mTimeInfo.flags |= kVstTimeSigValid;
        mTimeInfo.samplePos = double(time->samplePosition);
        mTimeInfo.ppqPos = time->ppqPosition;
        mTimeInfo.tempo = time->tempo;
        mTimeInfo.sampleRate = mSampleRate;
        const bool playing = time->playing != 0;
        if (playing != ((mTimeInfo.flags & kVstTransportPlaying) != 0)) {
            mTimeInfo.flags = (mTimeInfo.flags & ~kTransportFlagsMask) | kVstTransportChanged |
                              (playing ? kVstTransportPlaying : 0);
        }
    }
    // This block's events reach the core with its audio, after the ends it
    // is owed for what earlier blocks dropped.
    if (VstEvents* events = mCoreEvents.Block(mFill.events, mFill.numEvents, frames))
        Dispatcher(effProcessEvents, 0, 0, events, 0.0f);
    mFill.numEvents = 0;
    if (mEffect->flags & effFlagsCanReplacing)
        CallProcessReplacing(buffers, frames);
    else
        CallProcess(buffers, frames);
    mTimeInfo.flags &= ~kVstTransportChanged;
}

// The core's chunk: every save of the core goes through mChunk (the rule of
// wrappers/common/CoreChunk.h; the table beside the process's GetChunk).
int32_t CPluginWrapperLite_RTAS::GetChunkSize(int32_t* size)
{
    const int32_t bytes = mEffect ? int32_t(mChunk.Size([this](void** data) {
        return Dispatcher(effGetChunk, 0, 0, data, 0.0f);
    })) : 0;
    if (size)
        *size = bytes;
    return bytes;
}

void* CPluginWrapperLite_RTAS::GetChunk(void* destination, int32_t room, int32_t* size)
{
    if (size)
        *size = 0;
    if (!mEffect)
        return nullptr;
    const std::vector<uint8_t> bytes =
        mChunk.Copy([this](void** data) { return Dispatcher(effGetChunk, 0, 0, data, 0.0f); });
    if (size)
        *size = int32_t(bytes.size());
    if (!destination || bytes.empty() || bytes.size() > size_t(room > 0 ? room : 0))
        return nullptr;
    std::memcpy(destination, bytes.data(), bytes.size());
    return destination;
}

bool CPluginWrapperLite_RTAS::SetChunk(void* data, int32_t size)
{
    if (!mEffect || !data || size <= 0)
        return false;
    // The core answers the state's size when it took it, 0 when it refused
    // it (no whole state: nothing changed).
    if (Dispatcher(effSetChunk, 0, size, data, 0.0f) != size)
        return false;
    // The core holds the loaded values when its call returns: the controls,
    // which the host reads, take them before this call returns, on the
    // thread the host made it on.
    ControlsTakeCoreValues();
    return true;
}

void CPluginWrapperLite_RTAS::ControlsTakeCoreValues()
{
    if (!mEffect || !mCallback)
        return;
    // The controls' changes come back through SetParameter on this thread
    // and stay out of the core; the host's own changes on this thread (from
    // inside a control's report) reach it. A second thread doing the same
    // meanwhile sends its controls' changes on as any control change.
    std::thread::id none;
    const bool claimed = mControlsFollowingOn.compare_exchange_strong(none, std::this_thread::get_id());
    for (int32_t i = 0; i < GetNumParams(); ++i)
        if (mParameterLocks[size_t(i)].load(std::memory_order_relaxed) == 0)
            ControlTakesCoreValue(i);
    if (claimed)
        mControlsFollowingOn.store(std::thread::id(), std::memory_order_relaxed);
}

void CPluginWrapperLite_RTAS::ControlTakesCoreValue(int32_t index)
{
    // The host may change the control on another thread between the core's
    // value read here and the control set to it, and its change reach the
    // core meanwhile: the control would show the value read while the core
    // holds the host's. So the control takes the core's value again until
    // no change of the host's was on its way during one read and set.
    //
    // What bounds the repeats: a round repeats only when a host change of
    // this control on another thread overlapped its read and set, and the
    // first round that no such change overlaps ends it. A host changing the
    // control without pause on another thread still leaves such gaps between
    // its changes (SetChunk returned within 5 to 11 ms against one). A change
    // the host makes on this thread, from inside the control's report, is
    // done before the set returns and has reached the core (SetParameter):
    // it adds no round.
    const bool following = mControlsFollowingOn.load(std::memory_order_relaxed) == std::this_thread::get_id();
    HostChanges& changes = mHostChanges[size_t(index)];
    for (;;) {
        const uint32_t begun = changes.begun.load();
        const bool quiet = changes.ended.load() == begun;
        if (following)
            mOwnChangeAwaited.store(index, std::memory_order_relaxed);
        mCallback->AutomateParameter(index, CallGetParameter(index));
        // A control that held the value already sent nothing back.
        if (following)
            mOwnChangeAwaited.store(-1, std::memory_order_relaxed);
        if (quiet && changes.begun.load() == begun)
            return;
        std::this_thread::yield();
    }
}

CPluginWrapperLite_RTAS::HostControlChange::HostControlChange(CPluginWrapperLite_RTAS& wrapper, int32_t index)
    : mWrapper(wrapper), mIndex(wrapper.ValidParameter(index) &&
                                        wrapper.mControlsFollowingOn.load(std::memory_order_relaxed) !=
                                            std::this_thread::get_id()
                                    ? index
                                    : -1)
{
    if (mIndex >= 0)
        mWrapper.mHostChanges[size_t(mIndex)].begun.fetch_add(1);
}

CPluginWrapperLite_RTAS::HostControlChange::~HostControlChange()
{
    if (mIndex >= 0)
        mWrapper.mHostChanges[size_t(mIndex)].ended.fetch_add(1);
}

void CPluginWrapperLite_RTAS::Idle()
{
    Dispatcher(effIdle, 0, 0, nullptr, 0.0f);
    if (mEditorOpen)
        Dispatcher(effEditIdle, 0, 0, nullptr, 0.0f);
}

VstIntPtr CPluginWrapperLite_RTAS::EditDraw(const ERect* rect)
{
    if (!mEditorOpen)
        return 0;
    ERect copy = rect ? *rect : ERect{};
    return Dispatcher(effEditDraw, 0, 0, &copy, 0.0f);
}

int32_t CPluginWrapperLite_RTAS::IsSynth() { return mEffect ? (mEffect->flags & effFlagsIsSynth) : 0; }
int32_t CPluginWrapperLite_RTAS::GetInitialDelay() { return mEffect ? mEffect->initialDelay : 0; }
int32_t CPluginWrapperLite_RTAS::HasChunks() { return mEffect ? (mEffect->flags & effFlagsProgramChunks) : 0; }
int32_t CPluginWrapperLite_RTAS::GetUniqueID() { return mEffect ? mEffect->uniqueID : 0; }

float CPluginWrapperLite_RTAS::CallGetParameter(int32_t index)
{
    return mGetParameter ? mGetParameter(mEffect, index) : 0.0f;
}

void CPluginWrapperLite_RTAS::CallSetParameter(int32_t index, float value)
{
    if (mSetParameter)
        mSetParameter(mEffect, index, value);
}

void CPluginWrapperLite_RTAS::CallProcessReplacing(float** buffers, int32_t frames)
{
    if (mProcessReplacing)
        mProcessReplacing(mEffect, buffers, buffers, frames);
}

void CPluginWrapperLite_RTAS::CallProcess(float** buffers, int32_t frames)
{
    if (!mProcess || !mScratch)
        return;
    // The scratch buffers hold one block of the size last set; a longer
    // render is not processed (the buffers keep what the host gave).
    if (frames > mScratchFrames)
        return;
    for (int32_t c = 0; c < mChannelCount; ++c)
        std::fill_n(mScratch[size_t(c)].get(), frames, 0.0f);
    float* outputs[256];
    const int32_t channels = std::min(mChannelCount, 256);
    for (int32_t c = 0; c < channels; ++c)
        outputs[c] = mScratch[size_t(c)].get();
    mProcess(mEffect, buffers, outputs, frames);
    for (int32_t c = 0; c < channels; ++c)
        std::copy_n(outputs[c], frames, buffers[c]);
}

VstIntPtr CPluginWrapperLite_RTAS::Dispatcher(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt)
{
    return mDispatcher ? mDispatcher(mEffect, opcode, index, value, ptr, opt) : 0;
}

void CPluginWrapperLite_RTAS::AllocateScratch()
{
    if (mChannelCount <= 0 || mBlockSize <= 0)
        return;
    mScratch.reset(new std::unique_ptr<float[]>[size_t(mChannelCount)]);
    for (int32_t c = 0; c < mChannelCount; ++c)
        mScratch[size_t(c)].reset(new float[size_t(mBlockSize)]());
    mScratchFrames = mBlockSize;
}

void CPluginWrapperLite_RTAS::FreeScratch()
{
    mScratch.reset();
    mScratchFrames = 0;
}

void CPluginWrapperLite_RTAS::IdleTimerProc(EventLoopTimerRef, void* userData)
{
    auto* self = static_cast<CPluginWrapperLite_RTAS*>(userData);
    self->Idle();
    if (self->mCallback)
        self->mCallback->IdleTick();
}
