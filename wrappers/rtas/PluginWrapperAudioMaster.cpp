// The core's host callback of the RTAS wrapper: what it answers, and the
// reports (automation, edits, latency, resizing, idle) it passes on to the
// RTAS process.
#include "platform/vst2/VstOpcodes.h"
#include "wrappers/rtas/PluginWrapperLite_RTAS.h"
#include "wrappers/rtas/RtasHostIdentity.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// One flag for every wrapper of the process: an idle never re-enters idle.
std::atomic<bool> inIdle{false};

struct CanDo {
    const char* name;
    VstIntPtr answer;
};
// Searched in order; "end" ends the table and is never answered.
constexpr CanDo kCanDo[] = {
    {"sendVstEvents", 1},      {"sendVstMidiEvent", 1},        {"sendVstTimeInfo", 1},
    {"receiveVstEvents", 0},   {"receiveVstMidiEvent", 0},     {"receiveVstTimeInfo", 0},
    {"reportConnectionChanges", 1}, {"acceptIOChanges", 1},    {"sizeWindow", 1},
    {"asyncProcessing", 0},    {"offline", 0},                 {"supplyIdle", 1},
    {"supportShell", 0},       {"openFileSelector", 0},        {"editFile", 0},
    {"closeFileSelector", 0},  {"end", -1},
};

VstIntPtr AnswerCanDo(const char* name)
{
    if (!name)
        return 0;
    for (const CanDo& row : kCanDo) {
        if (std::strcmp(row.name, "end") == 0)
            break;
        if (std::strcmp(row.name, name) == 0)
            return row.answer;
    }
    return 0;
}

void CopyString(void* ptr, const char* text)
{
    if (ptr)
        std::strcpy(static_cast<char*>(ptr), text);
}

} // namespace

VstIntPtr CPluginWrapperLite_RTAS::AudioMasterCallback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                       VstIntPtr value, void* ptr, float opt)
{
    auto* self = effect ? reinterpret_cast<CPluginWrapperLite_RTAS*>(effect->resvd1) : nullptr;
    if (self)
        return self->Answer(opcode, index, value, ptr, opt);
    // Without a wrapper: the answers that need no wrapper data.
    switch (opcode) {
    case audioMasterVersion:
        return 2200;
    case audioMasterCurrentId:
        return CCONST('n', 'u', 'l', 'l');
    case audioMasterTempoAt:
        return 1200000;
    case audioMasterNeedIdle:
        return 1;
    case audioMasterSizeWindow:
        return 1;
    case audioMasterGetSampleRate:
        return 44100;
    case audioMasterGetBlockSize:
        return 1024;
    case audioMasterGetVendorString:
        CopyString(ptr, kRtasHostVendor);
        return 1;
    case audioMasterGetProductString:
        CopyString(ptr, kRtasHostProduct);
        return 1;
    case audioMasterCanDo:
        return AnswerCanDo(static_cast<const char*>(ptr));
    default:
        return 0;
    }
}

VstIntPtr CPluginWrapperLite_RTAS::Answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode) {
    case audioMasterAutomate:
        if (index < 0 || index >= GetNumParams())
            return 0;
        if (opt >= 0.0f && opt <= 1.0f) {
            if (mEffect && mCallback)
                mCallback->AutomateParameter(index, opt);
        } else {
            // Out of range (NaN included): host changes no longer reach the core.
            mParameterLocks[size_t(index)].store(1, std::memory_order_relaxed);
        }
        return 0;
    case audioMasterIdle:
        if (!inIdle.exchange(true)) {
            Idle();
            inIdle.store(false);
        }
        if (mCallback)
            mCallback->IdlePump();
        return 0;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&mTimeInfo);
    case audioMasterTempoAt:
        return VstIntPtr(std::trunc(mTimeInfo.tempo)) * 10000;
    case audioMasterIOChanged:
        if (mCallback)
            mCallback->LatencyChanged(mEffect ? mEffect->initialDelay : 0);
        return 0;
    case audioMasterSizeWindow:
        if (mCallback)
            mCallback->ResizeView(index, int32_t(value));
        return 1;
    case audioMasterGetSampleRate:
        return mSampleRate > 0 ? mSampleRate : 44100;
    case audioMasterGetBlockSize:
        return mBlockSize > 0 ? mBlockSize : 1024;
    case audioMasterUpdateDisplay:
        // The core's values changed as a whole (sent at its idle: after a
        // restored state, which SetChunk gave the controls already, they
        // find nothing to change).
        ControlsTakeCoreValues();
        return 1;
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
        if (index < 0 || index >= GetNumParams())
            return 0;
        if (mCallback) {
            mCallback->EditParameter(index, opcode == audioMasterBeginEdit ? 1 : 0);
            mCallback->IdlePump();
        }
        return 1;
    default:
        return AudioMasterCallback(nullptr, opcode, index, value, ptr, opt);
    }
}
