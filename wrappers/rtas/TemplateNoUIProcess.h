#pragma once
// The RTAS effect process, everything but rendering: hosts the plug-in core
// through its VST 2 wrapper, publishes the core's parameters as controls
// behind a master bypass, keeps the core's state in the 'All ' chunk, places
// the core's editor in the host's window and registers a MIDI input node.
#include "platform/rtas/Process.h"
#include "plugin/devicelink/AudioReaders.h"
#include "wrappers/rtas/CriticalSectionLite.h"
#include "wrappers/rtas/PluginWrapperLite_RTAS.h"
#include "wrappers/rtas/TemplateProcess.h"

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

class CHostMidiInterface;

class CTemplateNoUIProcess : public virtual CEffectProcess,
                             public ITemplateProcess,
                             public CPluginWrapperCallback_RTAS {
public:
    CTemplateNoUIProcess();
    ~CTemplateNoUIProcess() override;

    // ITemplateProcess
    [[nodiscard]] ComponentResult SetControl(int32_t index, int32_t value) override { return SetControlValue(index, value); }
    [[nodiscard]] ComponentResult ReadControl(int32_t index, int32_t* value) override { return GetControlValue(index, value); }
    void AttachViewObject(ITemplateViewObject* object) override { mViewObject = object; }
    [[nodiscard]] ComponentResult TouchControlFromView(int32_t index) override { return TouchControl(index); }
    [[nodiscard]] ComponentResult ReleaseControlFromView(int32_t index) override { return ReleaseControl(index); }
    void RunIdleFromView() override { GroupIdle(0); }

    // The library's process operations.
    ComponentResult SetViewPort(CGrafPtr port) override;
    void GetViewRect(Rect* rect) override;
    void SetSampleRate(double rate) override;
    void EffectInit() override;
    ComponentResult GetNumChunks(int32_t* count) override;
    ComponentResult GetChunkID(int32_t index, OSType* id) override;
    ComponentResult GetChunkName(OSType id, char* name) override;
    ComponentResult GetChunkSize(OSType id, int32_t* size) override;
    ComponentResult GetChunk(OSType id, SFicPlugInChunk* chunk) override;
    ComponentResult SetChunk(OSType id, SFicPlugInChunk* chunk) override;
    ComponentResult CompareActiveChunk(SFicPlugInChunk* chunk) override;

    // The view object's calls.
    int32_t ViewObjectCall(int32_t a, int32_t b);
    void ViewObjectPoint(int32_t packedPoint, int32_t* out);

    // MIDI.
    void ReleaseHostMidi();
    void SendMidiEvent(const uint8_t* packet);
    void ConnectMidiNode();
    void DisconnectMidiNode();

    // CPluginWrapperCallback_RTAS
    void IdlePump() override { RunIdle(); }
    void AutomateParameter(int32_t index, float value) override { UpdateControl(index, value); }
    void LatencyChanged(int32_t delay) override { NotifyLatencyChanged(delay); }
    void EditParameter(int32_t index, int32_t begin) override;
    void ResizeView(int32_t width, int32_t height) override { RequestViewResize(width, height); }
    void IdleTick() override { ReinitCore(); }

    void RunIdle();
    void UpdateControl(int32_t index, float value);
    void RequestViewResize(int32_t width, int32_t height);
    void NotifyLatencyChanged(int32_t delay);
    void ReinitCore();
    void GroupIdle(int32_t a);
    // Main thread: what the render thread dropped or moved of the host's
    // MIDI since the last report, to the log.
    void ReportDroppedEvents();

    void EditorMouseDown(int32_t kind, int16_t h, int16_t v);
    void DrawEditor(const Rect* rect);

    CPluginWrapperLite_RTAS* Wrapper() const { return mWrapper; }

protected:
    // A change of the core's running state (suspend, resume, block size,
    // sample rate) on a host thread, for its scope: it holds the process's
    // lock and waits for the block under way; a block that begins meanwhile
    // finds the core out of reach (`CoreInReach`) and never waits. Nested
    // on one thread (a bypass toggle inside a re-initialisation), the outer
    // one holds. `Ends`: the core stays out of reach after it (destruction).
    class CoreChange {
    public:
        explicit CoreChange(CTemplateNoUIProcess& process);
        ~CoreChange();
        CoreChange(const CoreChange&) = delete;
        CoreChange& operator=(const CoreChange&) = delete;
        void Ends();

    private:
        CTemplateNoUIProcess& mProcess;
        std::optional<VCriticalSectionHolder> mHold;
        std::optional<CAudioReaders::Rebuild> mChange;
    };
    // A block's use of the core, for its scope (the render thread's).
    using CoreInReach = CAudioReaders::Read;

    // Scratch buffer 0 stands in for every missing host buffer.
    float* MissingBuffer() const { return mScratch[0].get(); }
    int32_t ScratchFrames() const { return mScratchFrames; }

    CGrafPtr mViewPort = nullptr;
    ITemplateViewObject* mViewObject = nullptr;
    CPluginWrapperLite_RTAS* mWrapper = nullptr;
    int32_t mChannelCount = 2;
    std::atomic<int32_t> mBlockSize{0};
    std::atomic<int32_t> mPendingBlockSize{0};
    std::unique_ptr<std::unique_ptr<float[]>[]> mScratch;
    int32_t mScratchFrames = 0; // changed only inside a change of the core
    int32_t mControlsReady = 0;
    CHostMidiInterface* mHostMidi = nullptr;
    int32_t mMidiChannelMask = 0xFFFF;
    int32_t mInterfaceVersionToTry = 2;
    int32_t mInterfaceVersionFound = -1;
    int32_t mMidiNode = 0;
    uint8_t mMidiNodeRegistered = 0;
    std::atomic<uint8_t> mCoreReady{1};
    VCriticalSectionLite* mLock = nullptr;
    std::atomic<uint8_t> mBypassed{0};
    // A render longer than the scratch buffers, seen on the render thread and
    // logged on the main thread.
    std::atomic<int32_t> mOverlongRender{0};
    bool mOverlongLogged = false;
    // The size last answered for the 'All ' chunk: the host's room.
    std::atomic<int32_t> mChunkRoom{0};
    // The blocks using the core, and the changes that wait for them.
    CAudioReaders mCoreUse;
    std::atomic<std::thread::id> mChangingOn{};
    // The latency refresh's bypass toggle is under way (inside a change).
    bool mRefreshingLatency = false;

private:
    void AllocateScratch(int32_t frames);
};
