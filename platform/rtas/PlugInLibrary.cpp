/*
 * Carries the host's selector calls to the plug-in's single effect group and its numbered
 * processes. CreateRtasPlugIn must come first, as selectors are refused until a group exists.
 * DispatchRtasSelector answers group-wide calls itself, and passes the others to ProcessCall once
 * the process number has been resolved. Results travel back in the SRtasCall record or in the
 * buffer its data points to. All of this shares one static state, whose process slots are atomic
 * so that rendering can look up a process without a lock.
 */
#include "platform/rtas/PlugInLibrary.h"

#include "platform/carbon/MacWindows.h"
#include "platform/rtas/EffectGroup.h"
#include "platform/rtas/PlugInChunk.h"
#include "platform/rtas/Process.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int32_t kMaxProcesses = 64;

struct PlugInState {
    // A copy of the host's record; processes are given its address, so it has to outlive them.
    SRtasHostContext host{};
    std::unique_ptr<CEffectGroup> group;
    // Process n lives in slot n - 1; the render thread reads its slot.
    std::array<std::atomic<CEffectProcessRTAS*>, kMaxProcesses> processes{};
};

PlugInState& State()
{
    static PlugInState state;
    return state;
}

// Cuts text that is too long and still ends it with a zero byte: a 64-byte field keeps at most 63
// characters.
void CopyText(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

// Null for a number outside 1..64 and for an empty slot. The acquire load pairs with the release
// store in NewProcess, so a process found here is seen fully initialised.
CEffectProcessRTAS* Process(int32_t number)
{
    if (number < 1 || number > kMaxProcesses)
        return nullptr;
    return State().processes[size_t(number - 1)].load(std::memory_order_acquire);
}

[[nodiscard]] ComponentResult NewProcess(SRtasCall& call)
{
    PlugInState& state = State();
    const CEffectType* type = state.group ? state.group->GetType(call.index) : nullptr;
    if (!type)
        return kRtasBadIndexErr;
    int32_t slot = 0;
    // Takes the lowest free slot, so numbers are reused: with 1, 2 and 3 live, deleting 2 makes
    // the next process number 2 again.
    while (slot < kMaxProcesses && state.processes[size_t(slot)].load())
        ++slot;
    if (slot == kMaxProcesses)
        return kRtasBadProcessErr;
    // The factory takes no arguments, so the type, group, host, number, sample rate and block size
    // are left here before it runs. A sample rate that is not positive is passed on as 0.
    CProcess::SetPendingSetup(
        {type, state.group.get(), &state.host, slot + 1, call.number > 0 ? call.number : 0.0, call.value});
    CEffectProcess* made = type->CreateProcess();
    auto* process = dynamic_cast<CEffectProcessRTAS*>(made);
    // The cast gives null both when the factory made nothing and when it made another kind of
    // process; deleting null does nothing, so one path serves both.
    if (!process) {
        delete made;
        return kRtasBadProcessErr;
    }
    // Initialised before the slot is filled, so that no other thread can find a process that is
    // half set up.
    process->EffectInit();
    state.processes[size_t(slot)].store(process, std::memory_order_release);
    call.process = slot + 1;
    return kRtasNoErr;
}

[[nodiscard]] ComponentResult ProcessCall(int32_t selector, SRtasCall& call, CEffectProcessRTAS& process)
{
    switch (selector) {
    case kRtasDeleteProcess:
        // The slot is emptied before the object is freed, so later lookups get null. A render
        // already under way is not waited for; the host must have ended it. The reference is dead
        // after the delete.
        State().processes[size_t(call.process - 1)].store(nullptr, std::memory_order_release);
        delete &process;
        return kRtasNoErr;
    case kRtasSetSampleRate:
        process.SetSampleRate(call.number);
        return kRtasNoErr;
    case kRtasSetBlockSize:
        process.SetHostBlockSize(call.value);
        return kRtasNoErr;
    case kRtasRender:
        // Zero frames are let through; only a negative count is refused.
        if (call.value < 0)
            return kRtasBadArgumentErr;
        process.RenderAudio(call.inputs, call.outputs, call.value);
        return kRtasNoErr;
    case kRtasGetLatency:
        return process.GetLatency(&call.value);
    case kRtasGetIO: {
        auto* io = static_cast<SRtasProcessIO*>(call.data);
        if (!io)
            return kRtasBadArgumentErr;
        *io = SRtasProcessIO{process.GetNumInputs(), process.GetNumOutputs(), process.GetNumAuxOutputs(),
                             process.GetNumAOS(), process.GetMasterBypassControlIndex(), process.GetProcessTypeID()};
        return kRtasNoErr;
    }
    case kRtasCountControls:
        call.value = process.GetNumControls();
        return kRtasNoErr;
    case kRtasGetControlInfo: {
        CPluginControl* control = process.GetControl(call.index);
        auto* info = static_cast<SRtasControlInfo*>(call.data);
        if (!control || !info)
            return kRtasBadIndexErr;
        *info = SRtasControlInfo{control->GetID(), kRtasControlOnOff, control->GetDefaultValue(),
                                 control->IsAutomatable(), 0.0, 1.0, 1.0, {}};
        // The record starts as an on/off control with range 0 to 1 and step 1. A continuous
        // control replaces the range and clears the step, which then stays 0 unless the control is
        // also linear.
        if (auto* continuous = dynamic_cast<CPluginControl_Continuous*>(control)) {
            info->kind = kRtasControlContinuous;
            info->min = continuous->GetMin();
            info->max = continuous->GetMax();
            info->step = 0.0;
            if (auto* linear = dynamic_cast<CPluginControl_Linear*>(control))
                info->step = linear->GetStep();
        }
        CopyText(info->name, sizeof info->name, control->GetName());
        return kRtasNoErr;
    }
    case kRtasSetControlValue:
        return process.SetControlValue(call.index, call.value);
    case kRtasGetControlValue:
        return process.GetControlValue(call.index, &call.value);
    case kRtasGetValueString: {
        CPluginControl* control = process.GetControl(call.index);
        if (!control || !call.data || call.size <= 0)
            return kRtasBadIndexErr;
        // The limit is one less than the buffer's size, so 32 bytes give 31 and a single byte
        // gives 0.
        control->GetValueString(static_cast<char*>(call.data), call.size - 1, call.value);
        return kRtasNoErr;
    }
    case kRtasGetStem: {
        const CAOSInfo* stem = process.GetAOS(call.index);
        auto* info = static_cast<SRtasStemInfo*>(call.data);
        if (!stem || !info)
            return kRtasBadIndexErr;
        *info = SRtasStemInfo{stem->GetKind(), stem->GetFirstChannel(), stem->GetFlag(), {}};
        CopyText(info->name, sizeof info->name, stem->GetName());
        return kRtasNoErr;
    }
    case kRtasCountChunks:
        return process.GetNumChunks(&call.value);
    case kRtasGetChunkID:
        return process.GetChunkID(call.index, &call.id);
    case kRtasGetChunkName:
        return call.data ? process.GetChunkName(call.id, static_cast<char*>(call.data)) : kRtasBadArgumentErr;
    case kRtasGetChunkSize:
        return process.GetChunkSize(call.id, &call.value);
    // The size in the call is not consulted for chunks, so the host has to ask for
    // kRtasGetChunkSize first and provide that much room.
    case kRtasGetChunk:
        return call.data ? process.GetChunk(call.id, static_cast<SFicPlugInChunk*>(call.data)) : kRtasBadArgumentErr;
    case kRtasSetChunk:
        return call.data ? process.SetChunk(call.id, static_cast<SFicPlugInChunk*>(call.data)) : kRtasBadArgumentErr;
    case kRtasCompareActiveChunk:
        return call.data ? process.CompareActiveChunk(static_cast<SFicPlugInChunk*>(call.data)) : kRtasBadArgumentErr;
    case kRtasSetViewPort:
        return process.SetViewPort(static_cast<CGrafPtr>(call.data));
    case kRtasGetViewRect:
        if (!call.data)
            return kRtasBadArgumentErr;
        process.GetViewRect(static_cast<Rect*>(call.data));
        return kRtasNoErr;
    default:
        return kRtasUnknownSelectorErr;
    }
}

} // namespace

int16_t CreateRtasPlugIn(const SRtasHostContext* host, RtasGroupFactory factory)
{
    PlugInState& state = State();
    // A repeated call succeeds but ignores its arguments: the first host record and group stay
    // until CloseRtasPlugIn.
    if (state.group)
        return kRtasNoErr;
    // Without a host the record is all null, including its function pointers.
    state.host = host ? *host : SRtasHostContext{};
    CEffectGroup* group = factory ? factory() : nullptr;
    if (!group)
        return int16_t(kRtasNoGroupErr);
    // The state owns the group before Initialize runs, and the types the group defines there are
    // what NewProcess looks up by index.
    state.group.reset(group);
    group->Initialize();
    return kRtasNoErr;
}

void CloseRtasPlugIn()
{
    PlugInState& state = State();
    // Processes go before the group, because they were set up with pointers to it and to a type it
    // owns. Empty slots yield null, which delete accepts. Afterwards CreateRtasPlugIn can build a
    // new group.
    for (auto& slot : state.processes)
        delete slot.exchange(nullptr);
    state.group.reset();
}

ComponentResult DispatchRtasSelector(int32_t selector, SRtasCall* call)
{
    PlugInState& state = State();
    if (!call)
        return kRtasBadArgumentErr;
    if (!state.group)
        return kRtasNoGroupErr;
    // These selectors need no process, so the process number is not looked at. An unknown selector
    // leaves this switch too and gets kRtasUnknownSelectorErr only if its process number is live,
    // otherwise kRtasBadProcessErr.
    switch (selector) {
    case kRtasCountEffectTypes:
        call->value = state.group->GetNumTypes();
        return kRtasNoErr;
    case kRtasGetEffectType: {
        const CEffectType* type = state.group->GetType(call->index);
        auto* info = static_cast<SRtasEffectTypeInfo*>(call->data);
        if (!type || !info)
            return kRtasBadIndexErr;
        *info = SRtasEffectTypeInfo{};
        info->typeID = type->GetTypeID();
        info->productID = type->GetProductID();
        info->category = type->GetCategory();
        info->inputFormat = type->GetInputFormat();
        info->outputFormat = type->GetOutputFormat();
        info->setting = type->GetSetting();
        // Codes beyond the eighth are dropped, and the count tells how many were kept: ten codes
        // give 8. It starts at 0 because the record was cleared above.
        for (int32_t code : type->GetCapabilities())
            if (info->numCapabilities < 8)
                info->capabilities[info->numCapabilities++] = code;
        CopyText(info->name, sizeof info->name, type->GetTypeNames());
        return kRtasNoErr;
    }
    case kRtasGetGroupInfo: {
        auto* info = static_cast<SRtasGroupInfo*>(call->data);
        if (!info)
            return kRtasBadArgumentErr;
        *info = SRtasGroupInfo{};
        CopyText(info->manufacturerName, sizeof info->manufacturerName, state.group->GetManufacturerName());
        info->manufacturerID = state.group->GetManufacturerID();
        CopyText(info->plugInName, sizeof info->plugInName, state.group->GetPlugInName());
        info->version = state.group->GetVersion();
        info->capability = state.group->GetCapability();
        return kRtasNoErr;
    }
    case kRtasNewProcess:
        return NewProcess(*call);
    case kRtasIdle:
        // The group idles first, then each live process delivers its pending messages in slot
        // order.
        state.group->Idle(0);
        for (auto& slot : state.processes)
            if (CEffectProcessRTAS* process = slot.load(std::memory_order_acquire))
                process->DoPendingHostMessages();
        return kRtasNoErr;
    default:
        break;
    }
    CEffectProcessRTAS* process = Process(call->process);
    if (!process)
        return kRtasBadProcessErr;
    return ProcessCall(selector, *call, *process);
}
