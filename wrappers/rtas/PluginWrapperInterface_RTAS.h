#pragma once
// The RTAS process's view of the plug-in core: a small VST 2 host
// (CPluginWrapperInterface_RTAS) and the reports it makes back to the
// process (CPluginWrapperCallback_RTAS).
#include "platform/vst2/VstRecords.h"
#include "platform/vst2/VstTypes.h"

#include <cstdint>

struct ERect;

// The host's transport for one block, as the process reads it.
struct SBlockTime {
    double tempo;           // beats per minute
    int32_t playing;        // 0 or 1
    double ppqPosition;     // quarter notes
    int32_t numerator;
    int32_t denominator;
    int64_t samplePosition;
};

class CPluginWrapperCallback_RTAS {
public:
    virtual ~CPluginWrapperCallback_RTAS() = default;
    virtual void IdlePump() = 0;
    virtual void AutomateParameter(int32_t index, float value) = 0;
    virtual void LatencyChanged(int32_t initialDelay) = 0;
    virtual void EditParameter(int32_t index, int32_t begin) = 0;
    virtual void ResizeView(int32_t width, int32_t height) = 0;
    virtual void IdleTick() = 0;
};

class CPluginWrapperInterface_RTAS {
public:
    virtual ~CPluginWrapperInterface_RTAS() = default;
    virtual void SetCallback(CPluginWrapperCallback_RTAS* callback) = 0;
    virtual void Destroy() = 0;
    [[nodiscard]] virtual int32_t Load(const char* name) = 0;
    [[nodiscard]] virtual int32_t Unload() = 0;
    [[nodiscard]] virtual int32_t GetEditorRect(int32_t* width, int32_t* height) = 0;
    [[nodiscard]] virtual int32_t OpenEditor(void* window, int32_t x, int32_t y) = 0;
    [[nodiscard]] virtual int32_t CloseEditor() = 0;
    virtual void GetChannelCount(int32_t* count) = 0;
    virtual void SetSampleRate(float rate) = 0;
    virtual void SetBlockSize(int32_t size) = 0;
    virtual int32_t GetBlockSize() = 0;
    virtual int32_t GetNumParams() = 0;
    virtual float GetParameter(int32_t index) = 0;
    virtual void SetParameter(int32_t index, float value) = 0;
    virtual void GetParameterName(int32_t index, char* text) = 0;
    virtual void GetParameterLabel(int32_t index, char* text) = 0;
    virtual void GetParameterDisplay(int32_t index, char* text) = 0;
    virtual int32_t IsParameterSwitch(int32_t index) = 0;
    [[nodiscard]] virtual int32_t Resume() = 0;
    [[nodiscard]] virtual int32_t Suspend() = 0;
    virtual void QueueMidiEvent(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, int32_t deltaFrames) = 0;
    virtual void QueueSysexEvent(uint8_t* data, int32_t count) = 0;
    virtual void Process(float** buffers, int32_t frames, const SBlockTime* time) = 0;
    virtual int32_t GetChunkSize(int32_t* size) = 0;
    // Copies the core's chunk when it fits `room` bytes (null otherwise);
    // `size` gets the chunk's size, from the same save as the bytes.
    [[nodiscard]] virtual void* GetChunk(void* destination, int32_t room, int32_t* size) = 0;
    // Hands the state to the core, which takes it whole or not at all: true
    // when it took it (answered its size), false when refused (nothing
    // changed, the controls untouched).
    [[nodiscard]] virtual bool SetChunk(void* data, int32_t size) = 0;
    virtual void Idle() = 0;
    virtual void EditorMouse(int32_t h, int32_t v) = 0;
    virtual VstIntPtr EditDraw(const ERect* rect) = 0;
    virtual void EditorHook() = 0;
    virtual int32_t IsSynth() = 0;
    virtual int32_t GetInitialDelay() = 0;
    virtual int32_t GetNumInputs() = 0;
    virtual int32_t GetNumOutputs() = 0;
    virtual VstIntPtr Dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) = 0;
    virtual int32_t HasChunks() = 0;
    virtual int32_t GetUniqueID() = 0;
    virtual float CallGetParameter(int32_t index) = 0;
    virtual void CallSetParameter(int32_t index, float value) = 0;
    virtual void CallProcessReplacing(float** buffers, int32_t frames) = 0;
    virtual void CallProcess(float** buffers, int32_t frames) = 0;
    virtual VstIntPtr Dispatcher(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) = 0;
    virtual VstIntPtr DispatchDirect(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) = 0;
    virtual VstTimeInfo* GetTimeInfo() = 0;
};
