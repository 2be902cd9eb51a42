/*
 * Builds a VST 2 effect whose callbacks all work on one global state object, which a test reaches
 * through the exported RtasTestCore. Each callback logs itself there and answers from the
 * configuration. The state has to be reset before VSTPluginMainEx runs, because that copies pins,
 * flags and the parameter count into the effect record. Events are counted when the dispatcher
 * receives them, and the next process call writes the count to its outputs and clears it. The
 * state's lock guards the log, the events and the block time, while parameter values are atomics.
 */
#include "wrappers/rtas/testing/RtasTestCore.h"

#include "platform/vst2/VstOpcodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// C linkage and default visibility let dlsym find the entries by their plain names.
#define TEST_CORE_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

RtasTestCoreState gState;

// Takes the state's lock, which is not recursive, so a caller must not hold it. Code that needs
// the lock anyway either logs first or appends to the calls directly, as Render does.
void Log(std::string call)
{
    std::lock_guard hold(gState.lock);
    gState.calls.push_back(std::move(call));
}

// Names beyond the 64 value slots are not offered, which keeps each index below this count valid
// for the values array.
int32_t Params() { return int32_t(std::min<size_t>(gState.config.names.size(), RtasTestCoreState::kMaxParams)); }

VstIntPtr Dispatcher(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Static because the caller receives a pointer to it and reads it after the call has returned.
    static ERect rect;
    switch (opcode) {
    case effGetParamName:
    case effGetParamLabel:
    case effGetParamDisplay:
        Log("d" + std::to_string(opcode) + ":" + std::to_string(index));
        if (ptr && index >= 0 && index < Params()) {
            std::string text;
            // A label request matches neither branch and so writes an empty string. A display
            // without a configured text shows the current value.
            if (opcode == effGetParamName)
                text = gState.config.names[size_t(index)];
            else if (opcode == effGetParamDisplay)
                text = size_t(index) < gState.config.displays.size()
                           ? gState.config.displays[size_t(index)]
                           : std::to_string(gState.values[index].load());
            std::snprintf(static_cast<char*>(ptr), 64, "%s", text.c_str());
        }
        return 0;
    case effGetParameterProperties:
        Log("d56:" + std::to_string(index));
        if (ptr && size_t(index) < gState.config.switches.size() && gState.config.switches[size_t(index)])
            static_cast<VstParameterProperties*>(ptr)->flags |= kVstParameterIsSwitch;
        return 1;
    case effEditGetRect:
        Log("d13");
        rect = gState.config.editorRect;
        if (ptr)
            *static_cast<ERect**>(ptr) = &rect;
        return 1;
    case effEditOpen:
        Log("d14");
        gState.editorParent = ptr;
        return 1;
    case effVendorSpecific:
        Log("d50");
        if (index == CCONST('Q', 'L', 'O', 'N') && value == CCONST('O', 'f', 'f', 'Y'))
            gState.offsetY = opt;
        return 1;
    case effGetChunk: {
        Log("d23");
        // The caller gets a pointer into this vector, so it stays allocated after the call; the
        // next save overwrites it. This branch returns without running onSave.
        static std::vector<float> values;
        if (gState.config.chunkHoldsValues) {
            values.resize(size_t(Params()));
            for (int32_t i = 0; i < Params(); ++i)
                values[size_t(i)] = gState.values[i].load();
            if (ptr)
                *static_cast<void**>(ptr) = values.data();
            return VstIntPtr(values.size() * sizeof(float));
        }
        static std::vector<uint8_t> block;
        // Copied before onSave runs, so a hook that changes the configured chunk alters neither
        // the bytes handed out nor the size returned for them.
        block = gState.config.chunk;
        if (ptr)
            *static_cast<void**>(ptr) = block.empty() ? nullptr : block.data();
        if (gState.onSave)
            gState.onSave();
        return VstIntPtr(block.size());
    }
    case effSetChunk:
        Log("d24");
        // The core's protocol: the state's size when taken, 0 when refused.
        if (gState.config.refuseChunks)
            return 0;
        gState.restored.assign(static_cast<uint8_t*>(ptr), static_cast<uint8_t*>(ptr) + value);
        // Any other size is still recorded and accepted but leaves the values alone: with three
        // parameters only a 12-byte chunk restores them.
        if (gState.config.chunkHoldsValues && size_t(value) == size_t(Params()) * sizeof(float))
            for (int32_t i = 0; i < Params(); ++i) {
                float restored;
                std::memcpy(&restored, gState.restored.data() + size_t(i) * sizeof(float), sizeof restored);
                gState.values[i].store(restored);
            }
        return value;
    case effProcessEvents: {
        Log("d25");
        auto* events = static_cast<VstEvents*>(ptr);
        std::lock_guard hold(gState.lock);
        // Each delivery replaces the previous one, so the state shows the last block's events, not
        // a sum.
        gState.midi.clear();
        gState.sysexEvents = 0;
        gState.sysexData.clear();
        VstEvent* const* list = events->events; // past the two the record declares
        for (VstInt32 i = 0; i < events->numEvents; ++i) {
            VstEvent* event = list[i];
            if (event->type == kVstMidiType) {
                // MIDI events and SysEx bytes are copied, because the test looks at them after the
                // sender may have reused its block.
                gState.midi.push_back(*reinterpret_cast<VstMidiEvent*>(event));
            } else if (event->type == kVstSysExType) {
                auto* sysex = reinterpret_cast<VstMidiSysexEvent*>(event);
                ++gState.sysexEvents;
                gState.sysexData.emplace_back(sysex->sysexDump, size_t(sysex->dumpBytes));
            }
        }
        gState.eventsForBlock = events->numEvents;
        return 1;
    }
    case effSetSampleRate:
        Log("d10:" + std::to_string(int(opt)));
        return 0;
    case effSetBlockSize:
        Log("d11:" + std::to_string(value));
        return 0;
    case effMainsChanged:
        Log("d12:" + std::to_string(value));
        return 0;
    case effClose:
        Log("d1");
        return 0;
    default:
        Log("d" + std::to_string(opcode));
        return 0;
    }
}

float GetParameter(AEffect*, VstInt32 index)
{
    Log("get:" + std::to_string(index));
    const float value = index >= 0 && index < Params() ? gState.values[index].load() : 0.0f;
    if (gState.onRead)
        gState.onRead(index);
    return value;
}

void SetParameter(AEffect*, VstInt32 index, float value)
{
    Log("set:" + std::to_string(index));
    if (index >= 0 && index < Params())
        gState.values[index].store(value);
}

void Render(float** inputs, float** outputs, VstInt32 frames, bool add)
{
    // The host is asked before the lock is taken, so no call into the wrapper runs while the lock
    // is held.
    VstTimeInfo* time = reinterpret_cast<VstTimeInfo*>(gState.host(gState.effect, audioMasterGetTime, 0, 0, nullptr, 0));
    float events = 0.0f;
    {
        std::lock_guard hold(gState.lock);
        gState.calls.push_back(add ? "process" : "replacing");
        gState.hadTime = time != nullptr;
        if (time)
            gState.time = *time;
        events = float(gState.eventsForBlock);
        // Cleared once used, so a following block without a delivery reports 0 events.
        gState.eventsForBlock = 0;
    }
    // Called with the lock released: a hook may hold this thread here while the test reads the
    // log.
    if (gState.onProcess)
        gState.onProcess();
    for (VstInt32 c = 0; c < gState.config.numOutputs; ++c) {
        for (VstInt32 i = 0; i < frames; ++i) {
            // With a gain of 2 an input of 0.25 gives 0.5 on outputs 0 and 1, and two events give
            // 2.0 on output 2. With a single input pin, output 1 carries the event count too.
            const float v = c < 2 && c < gState.config.numInputs ? inputs[c][i] * gState.config.gain : events;
            outputs[c][i] = add ? outputs[c][i] + v : v;
        }
    }
    ++gState.blocks;
}

void ProcessReplacing(AEffect*, float** inputs, float** outputs, VstInt32 frames) { Render(inputs, outputs, frames, false); }
void ProcessAdding(AEffect*, float** inputs, float** outputs, VstInt32 frames) { Render(inputs, outputs, frames, true); }

AEffect gEffect;

} // namespace

TEST_CORE_ENTRY RtasTestCoreState* RtasTestCore() { return &gState; }

TEST_CORE_ENTRY AEffect* VSTPluginMainEx(audioMasterCallback host, int variant)
{
    gState.variant = variant;
    // A missing host or one that answers version 0 gets no effect, and nothing is logged.
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    Log("version");
    if (gState.config.refuse)
        return nullptr;
    gEffect = AEffect{};
    gEffect.magic = gState.config.badMagic ? CCONST('N', 'o', 'p', 'e') : kEffectMagic;
    gEffect.dispatcher = Dispatcher;
    gEffect.process = ProcessAdding;
    gEffect.processReplacing = ProcessReplacing;
    gEffect.setParameter = SetParameter;
    gEffect.getParameter = GetParameter;
    gEffect.numParams = Params();
    gEffect.numInputs = gState.config.numInputs;
    gEffect.numOutputs = gState.config.numOutputs;
    // Both process functions stay set in the record; the flag alone tells the host whether it may
    // use the replacing one.
    gEffect.flags = effFlagsHasEditor | effFlagsProgramChunks | (gState.config.canReplace ? effFlagsCanReplacing : 0);
    gEffect.initialDelay = gState.config.initialDelay;
    gEffect.uniqueID = gState.config.uniqueID;
    gState.host = host;
    gState.effect = &gEffect;
    // As the plug-in core does while it is made: the host names itself.
    char text[kVstMaxVendorStrLen + 1] = {};
    host(&gEffect, audioMasterGetVendorString, 0, 0, text, 0.0f);
    gState.vendor = text;
    // Wiped so that a host which writes no product name leaves an empty string here, not the
    // vendor's.
    std::memset(text, 0, sizeof text);
    host(&gEffect, audioMasterGetProductString, 0, 0, text, 0.0f);
    gState.product = text;
    return &gEffect;
}
