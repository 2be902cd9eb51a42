#pragma once
// The library's processes: one per plug-in instance of the host. A process
// holds its controls (numbered from 1), its effect type and auxiliary output
// stems, the host's sample rate and block size, its chunks and view port, and
// reaches the host's services (MIDI interface, control reports, messages).
#include "platform/rtas/EffectGroup.h"
#include "platform/rtas/PluginControls.h"
#include "platform/rtas/RtasTypes.h"

#include <atomic>
#include <memory>
#include <vector>

class CHostMidiInterface;
struct SFicPlugInChunk;
struct SRtasHostContext;
struct Rect;
typedef struct OpaqueGrafPtr* CGrafPtr;

class CProcess {
public:
    CProcess() = default;
    virtual ~CProcess();
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    // Set by the library before the process's own set-up runs.
    struct Setup {
        const CEffectType* type;
        CEffectGroup* group;
        const SRtasHostContext* host;
        int32_t number;
        double sampleRate;
        int32_t blockSize;
    };
    static void SetPendingSetup(const Setup& setup);

    // Called once by the library after construction.
    virtual void EffectInit() {}

    // ---- controls
    // The process owns the control; its index (from 1).
    int32_t AddControl(CPluginControl* control);
    int32_t GetNumControls() const { return int32_t(mControls.size()); }
    CPluginControl* GetControl(int32_t index) const;
    void DefineMasterBypassControlIndex(int32_t index) { mMasterBypass = index; }
    int32_t GetMasterBypassControlIndex() const { return mMasterBypass; }
    // Stores the value, tells the algorithm and the host.
    [[nodiscard]] virtual ComponentResult SetControlValue(int32_t index, int32_t value);
    [[nodiscard]] virtual ComponentResult GetControlValue(int32_t index, int32_t* value);
    [[nodiscard]] virtual ComponentResult TouchControl(int32_t index);
    [[nodiscard]] virtual ComponentResult ReleaseControl(int32_t index);
    // The control-change notification.
    virtual void UpdateControlValueInAlgorithm(int32_t) {}

    // ---- host settings
    double GetSampleRate() const { return mSampleRate.load(std::memory_order_relaxed); }
    virtual void SetSampleRate(double rate) { mSampleRate.store(rate, std::memory_order_relaxed); }
    int32_t GetBlockSize() const { return mBlockSize.load(std::memory_order_relaxed); }
    void SetHostBlockSize(int32_t size) { mBlockSize.store(size, std::memory_order_relaxed); }
    int32_t GetNumber() const { return mSetup.number; }

    // ---- type and group
    const CEffectType* GetProcessType() const { return mSetup.type; }
    OSType GetProcessTypeID() const;
    // The type's name, at most maxLength characters; false without a type.
    [[nodiscard]] bool GetProcessTypeName(char* name, int32_t maxLength) const;
    CEffectGroup* GetProcessGroup() const { return mSetup.group; }

    // ---- host services
    CHostMidiInterface* GetHostMidiInterface(int32_t version);
    void ReleaseHostMidiInterface(CHostMidiInterface* midi);
    // Queues a message record for the host; delivered by DoPendingHostMessages.
    [[nodiscard]] ComponentResult PostPlugInMessage(const void* record, int32_t size);
    void DoPendingHostMessages();
    // The identifier the library keeps for the process's view.
    int32_t GetViewID() const { return 0x5600 + mSetup.number; }

    // ---- view
    [[nodiscard]] virtual ComponentResult SetViewPort(CGrafPtr port);
    CGrafPtr GetViewPort() const { return mPort; }
    virtual void GetViewRect(Rect* rect);

    // ---- chunks: the library knows none of its own
    [[nodiscard]] virtual ComponentResult GetNumChunks(int32_t* count);
    [[nodiscard]] virtual ComponentResult GetChunkID(int32_t index, OSType* id);
    [[nodiscard]] virtual ComponentResult GetChunkName(OSType id, char* name);
    [[nodiscard]] virtual ComponentResult GetChunkSize(OSType id, int32_t* size);
    [[nodiscard]] virtual ComponentResult GetChunk(OSType id, SFicPlugInChunk* chunk);
    [[nodiscard]] virtual ComponentResult SetChunk(OSType id, SFicPlugInChunk* chunk);
    // 0 when the chunk is the process's active one.
    [[nodiscard]] virtual ComponentResult CompareActiveChunk(SFicPlugInChunk* chunk);

private:
    std::vector<std::unique_ptr<CPluginControl>> mControls;
    std::vector<int32_t> mValues;
    int32_t mMasterBypass = 0;
    Setup mSetup = TakePendingSetup();
    std::atomic<double> mSampleRate{mSetup.sampleRate};
    std::atomic<int32_t> mBlockSize{mSetup.blockSize};
    CGrafPtr mPort = nullptr;
    std::vector<std::vector<uint8_t>> mMessages; // main thread

    static Setup TakePendingSetup();
    [[nodiscard]] ComponentResult ReportTouch(int32_t index, int32_t touched);
};

class CEffectProcess : public CProcess {
public:
    int32_t GetNumInputs() const;
    int32_t GetNumOutputs() const;
    // The process owns the stem.
    void AddAOS(CAOSInfo* stem) { mStems.emplace_back(stem); }
    int32_t GetNumAOS() const { return int32_t(mStems.size()); }
    const CAOSInfo* GetAOS(int32_t index) const;
    int32_t GetNumAuxOutputs() const;

private:
    std::vector<std::unique_ptr<CAOSInfo>> mStems;
};

class CEffectProcessRTAS : public virtual CEffectProcess {
public:
    // Render thread: inputs and outputs (main, then every stem's channels).
    virtual void RenderAudio(float** inputs, float** outputs, int32_t frames) = 0;
    [[nodiscard]] virtual ComponentResult GetLatency(int32_t* samples);
};
