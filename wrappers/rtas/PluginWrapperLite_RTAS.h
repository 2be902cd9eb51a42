#pragma once
// The RTAS wrapper's VST 2 host of the plug-in core: binds the core's
// effect record, keeps the block of events the render thread fills and
// hands to the core with that block's audio (what the core gets of the
// host's MIDI: wrappers/common/CoreEvents.h), the time information the core
// reads, the parameter locks and the accumulating path's scratch buffers,
// answers the core's host callback and ticks the core's idle on a Carbon
// timer (0.03 s).
#include "platform/carbon/CarbonEvents.h"
#include "wrappers/common/CoreChunk.h"
#include "wrappers/common/CoreEvents.h"
#include "wrappers/rtas/PluginWrapperInterface_RTAS.h"

#include <atomic>
#include <memory>
#include <thread>

// One event slot holds the largest event record the blocks carry.
union UWrapperEvent {
    VstEvent any;
    VstMidiEvent midi;
    VstMidiSysexEvent sysex;
};

constexpr int32_t kWrapperEventsPerBlock = 1024;

// A VST 2 event list with room for every slot of a block.
struct SWrapperEventBlock {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[kWrapperEventsPerBlock];
};
static_assert(offsetof(SWrapperEventBlock, numEvents) == offsetof(VstEvents, numEvents) &&
              offsetof(SWrapperEventBlock, reserved) == offsetof(VstEvents, reserved) &&
              offsetof(SWrapperEventBlock, events) == offsetof(VstEvents, events));
static_assert(sizeof(SWrapperEventBlock) == 16 + 8 * kWrapperEventsPerBlock);

class CPluginWrapperLite_RTAS : public CPluginWrapperInterface_RTAS {
public:
    CPluginWrapperLite_RTAS();
    ~CPluginWrapperLite_RTAS() override;

    void SetCallback(CPluginWrapperCallback_RTAS* callback) override { mCallback = callback; }
    void Destroy() override { delete this; }
    [[nodiscard]] int32_t Load(const char* name) override;
    [[nodiscard]] int32_t Unload() override;
    [[nodiscard]] int32_t GetEditorRect(int32_t* width, int32_t* height) override;
    [[nodiscard]] int32_t OpenEditor(void* window, int32_t x, int32_t y) override;
    [[nodiscard]] int32_t CloseEditor() override;
    void GetChannelCount(int32_t* count) override;
    void SetSampleRate(float rate) override;
    void SetBlockSize(int32_t size) override;
    int32_t GetBlockSize() override { return mBlockSize; }
    int32_t GetNumParams() override;
    float GetParameter(int32_t index) override;
    void SetParameter(int32_t index, float value) override;
    void GetParameterName(int32_t index, char* text) override;
    void GetParameterLabel(int32_t index, char* text) override;
    void GetParameterDisplay(int32_t index, char* text) override;
    int32_t IsParameterSwitch(int32_t index) override;
    [[nodiscard]] int32_t Resume() override;
    [[nodiscard]] int32_t Suspend() override;
    // An event for the core's next Process (the render thread's); one the
    // block has no room for is dropped (its note ended: CoreEvents.h).
    void QueueMidiEvent(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, int32_t deltaFrames) override;
    void QueueSysexEvent(uint8_t* data, int32_t count) override;
    // The queued events (after the ends the core is owed), then the audio.
    void Process(float** buffers, int32_t frames, const SBlockTime* time) override;
    // A host event of a block the core does not hear: dropped, what it
    // ends owed to the core's next block (any thread). `counted`: among the
    // drops logged (not one of the bypass's).
    void DropMidiEvent(uint8_t b0, uint8_t b1, uint8_t b2, bool counted = true);
    // The ends of every note and pedal sounding at the core, handed to it
    // now (before it stops hearing the host); true when there were any.
    // Not beside Process: the caller keeps the render out.
    bool EndSoundingNotes();
    // Host events dropped, and moved into their block, since the last call
    // (for the main thread's log).
    uint64_t TakeDroppedEvents() { return mCoreEvents.TakeDropped(); }
    uint64_t TakeMovedEvents() { return mCoreEvents.TakeMoved(); }
    int32_t GetChunkSize(int32_t* size) override;
    [[nodiscard]] void* GetChunk(void* destination, int32_t room, int32_t* size) override;
    [[nodiscard]] bool SetChunk(void* data, int32_t size) override;
    void Idle() override;
    void EditorMouse(int32_t, int32_t) override {}
    VstIntPtr EditDraw(const ERect* rect) override;
    void EditorHook() override {}
    int32_t IsSynth() override;
    int32_t GetInitialDelay() override;
    int32_t GetNumInputs() override { return mNumInputs; }
    int32_t GetNumOutputs() override { return mNumOutputs; }
    VstIntPtr Dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) override
    {
        return Dispatcher(opcode, index, value, ptr, opt);
    }
    int32_t HasChunks() override;
    int32_t GetUniqueID() override;
    float CallGetParameter(int32_t index) override;
    void CallSetParameter(int32_t index, float value) override;
    void CallProcessReplacing(float** buffers, int32_t frames) override;
    void CallProcess(float** buffers, int32_t frames) override;
    VstIntPtr Dispatcher(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) override;
    VstIntPtr DispatchDirect(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) override
    {
        return Dispatcher(opcode, index, value, ptr, opt);
    }
    VstTimeInfo* GetTimeInfo() override { return &mTimeInfo; }

    virtual void AllocateScratch();
    virtual void FreeScratch();
    virtual void OnLoaded() {}

    // The core's host callback.
    static VstIntPtr AudioMasterCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                         float opt);

    // A host's change of a parameter's control on its way to the core, for
    // its scope: from the control's value read to the core's value set
    // (UpdateControlValueInAlgorithm). Not counted on the thread bringing
    // the controls to the core's values: its own changes there stay out of
    // the core, and the host's there (from inside a control's report) are
    // done before the control's set returns. Lock-free, nothing allocated.
    class HostControlChange {
    public:
        HostControlChange(CPluginWrapperLite_RTAS& wrapper, int32_t index);
        ~HostControlChange();
        HostControlChange(const HostControlChange&) = delete;
        HostControlChange& operator=(const HostControlChange&) = delete;

    private:
        CPluginWrapperLite_RTAS& mWrapper;
        int32_t mIndex;
    };

    bool HasCore() const { return mEffect != nullptr; }
    bool IsEditorOpen() const { return mEditorOpen; }
    bool IsCoreRunning() const { return mCoreRunning; }
    // Events waiting in the block the next Process hands over.
    int32_t QueuedEvents() const { return mFill.numEvents; }

private:
    static void IdleTimerProc(EventLoopTimerRef timer, void* userData);
    VstIntPtr Answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    bool ValidParameter(int32_t index) const;
    // Clears the text, then the core's text of a valid parameter.
    void ParameterText(int32_t opcode, int32_t index, char* text);
    [[nodiscard]] VstEvent* NextFillSlot();
    // Every control not locked takes the core's value (UpdateControl: a
    // control that holds it already is not set again, none is touched);
    // their changes are not handed back to the core, which holds them. A
    // control the host changes meanwhile, on another thread or from inside
    // the control's report on this one, ends with the core's value all the
    // same (the host's newer one).
    void ControlsTakeCoreValues();
    void ControlTakesCoreValue(int32_t index);

    bool mEditorOpen = false;
    bool mCoreRunning = false;
    char mCoreName[262] = {};
    AEffect* mEffect = nullptr;
    // Every save of the core copies its block through this.
    wrappers::CCoreChunk mChunk;
    AEffectDispatcherProc mDispatcher = nullptr;
    AEffectProcessProc mProcess = nullptr;
    AEffectProcessProc mProcessReplacing = nullptr;
    AEffectSetParameterProc mSetParameter = nullptr;
    AEffectGetParameterProc mGetParameter = nullptr;
    std::unique_ptr<UWrapperEvent[]> mEvents;
    // The render thread's block of the host's events for the next Process.
    SWrapperEventBlock mFill{};
    // What the core gets of them, and the ends it is owed.
    wrappers::CCoreEvents mCoreEvents{kWrapperEventsPerBlock};
    VstTimeInfo mTimeInfo{};
    ERect mEditorRect{};
    EventLoopTimerRef mIdleTimer = nullptr;
    int32_t mNumInputs = 2;
    int32_t mNumOutputs = 2;
    int32_t mChannelCount = 2;
    std::unique_ptr<std::atomic<int32_t>[]> mParameterLocks;
    // Per parameter: the host's control changes begun and ended.
    struct HostChanges {
        std::atomic<uint32_t> begun{0};
        std::atomic<uint32_t> ended{0};
    };
    std::unique_ptr<HostChanges[]> mHostChanges;
    std::unique_ptr<std::unique_ptr<float[]>[]> mScratch;
    int32_t mScratchFrames = 0;
    int32_t mBlockSize = 0;
    int32_t mSampleRate = 0;
    CPluginWrapperCallback_RTAS* mCallback = nullptr;
    // The thread bringing the controls to the core's values, while it does,
    // and the parameter whose control it is setting there (-1: none): the
    // one change of that control coming back on that thread is its own.
    std::atomic<std::thread::id> mControlsFollowingOn{};
    std::atomic<int32_t> mOwnChangeAwaited{-1};
};

CPluginWrapperLite_RTAS* NewPluginWrapperLite_RTAS();

// The core loader of the RTAS file: the core's effect record for the
// callback (product variant 1), or null.
extern "C" [[nodiscard]] AEffect* VSTPluginMain(audioMasterCallback audioMaster);
extern "C" [[nodiscard]] AEffect* main_macho(audioMasterCallback audioMaster);
