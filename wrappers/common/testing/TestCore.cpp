// The test core bundle: a recording subclass of the real plug-in object.
// The real object's life cycle (open, close, suspend, resume, rate and block
// size) runs as in the real core; parameters, pins, flags, chunks, events,
// processing and the editor answer from the test's configuration.
#include "wrappers/common/testing/TestCore.h"

#include "plugin/core/CoreProcess.h"
#include "platform/vstgui/AEffGUIEditor.h"
#include "platform/vstgui/CFrame.h"
#include "plugin/shell/VSTPlugIn.h"
#include "plugin/shell/VendorSpecificCall.h"
#include "platform/system/testing/SetupStep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// Stands in for the plug-in core so that a test can set its answers beforehand and read its calls
// afterwards. CreateCVSTPlugInEx keeps the wrapper's callback and makes a CRecordingPlugIn, which
// logs calls into one process-wide TestCoreControl and answers from the config in that record.
// Requests the other way pass through RecordingHost, which asks the wrapper first and then logs
// the answer. The other exported functions give a test the control record and a way to act on the
// core. The config must be filled in before creation, because the constructor takes its counts and
// flags from it.
#define TALVO_ENTRY extern "C" __attribute__((visibility("default")))


namespace {

using wrappers::test::TestCoreControl;

TestCoreControl& Control()
{
    // Made on first use and never deleted, so calls that arrive while the process is shutting down
    // still find a live record.
    static auto& control = *new TestCoreControl();
    return control;
}

void Record(const char* name, int64_t a = 0, int64_t b = 0, double f = 0.0)
{
    TestCoreControl& control = Control();
    // The atomic add gives each caller a slot of its own, so two threads never write the same
    // entry and no lock is needed. The count goes on rising when the array is full: the call that
    // gets 8191 is stored, the one that gets 8192 is only counted. The count rises before the
    // entry is filled, so read entries after the calls have returned.
    const int32_t at = control.callCount.fetch_add(1);
    if (at >= wrappers::test::kTestCoreMaxCalls)
        return;
    auto& call = control.calls[at];
    std::snprintf(call.name, sizeof call.name, "%s", name);
    call.a = a;
    call.b = b;
    call.f = f;
}

// The test's seam at the end of the call.
void Inside(const char* name)
{
    TestCoreControl& control = Control();
    if (control.inside)
        control.inside(name, control.insideContext);
}

// The wrapper's callback, set by CreateCVSTPlugInEx (one host per process).
audioMasterCallback gHost = nullptr;

// Every host request goes through here: recorded with the host's answer.
VstIntPtr RecordingHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // The host is asked before a slot is taken, so requests are logged in the order they were
    // answered: one made from inside the host's callback comes before the request that caused it.
    // Without a host the answer is 0, and the request is still logged.
    const VstIntPtr answer = gHost ? gHost(effect, opcode, index, value, ptr, opt) : 0;
    TestCoreControl& control = Control();
    const int32_t at = control.requestCount.fetch_add(1);
    if (at < wrappers::test::kTestCoreMaxCalls) {
        auto& request = control.requests[at];
        request.opcode = opcode;
        request.index = index;
        request.value = value;
        request.answer = answer;
        request.hadWrapper = effect && effect->user;
        request.text[0] = 0;
        // Where the text lies depends on the opcode. For a can-do question ptr is the core's own
        // string, for vendor and product the host has just written into ptr, and for the directory
        // the answer itself is the pointer. It is copied here because none of these buffers
        // belongs to the record.
        const char* text = nullptr;
        if (opcode == audioMasterCanDo || opcode == audioMasterGetVendorString ||
            opcode == audioMasterGetProductString)
            text = static_cast<const char*>(ptr);
        else if (opcode == audioMasterGetDirectory)
            text = reinterpret_cast<const char*>(answer);
        if (text)
            std::snprintf(request.text, sizeof request.text, "%s", text);
    }
    return answer;
}

// A frame of the configured size, drawn in one colour; records its opens.
// Opening it again moves its frame to the new parent, as the real editor's.
class CTestEditor : public AEffGUIEditor {
public:
    CTestEditor() : AEffGUIEditor(nullptr)
    {
        const auto& config = Control().config;
        // ERect runs top, left, bottom, right, so the defaults give {0, 0, 200, 320}, while the
        // CRect in open takes left, top, right, bottom and gets (0, 0, 320, 200).
        rect = ERect{0, 0, config.editorHeight, config.editorWidth};
    }
    ~CTestEditor() override
    {
        if (mFrame)
            mFrame->forget();
    }
    bool open(void* parent) override
    {
        ++Control().editorOpens;
        Control().editorParent = parent;
        Record("editorOpen", Control().cocoaEditor);
        platform::test::RequireStep(AEffGUIEditor::open(parent), "opening the editor base");
        // The frame is made at the first open and kept through close, so later opens reuse it with
        // a new parent. A size or colour configured after that first open does not reach it.
        if (!mFrame) {
            const auto& config = Control().config;
            auto* frame = new CFrame(CRect(0, 0, config.editorWidth, config.editorHeight), nullptr, this);
            const uint32_t colour = config.editorColour;
            // The colour is taken apart byte by byte: 0x336699 gives red 0x33, green 0x66 and blue
            // 0x99, always opaque.
            frame->setBackgroundColor(CColor{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), 255});
            mFrame = frame;
        }
        return static_cast<CFrame*>(mFrame)->open(parent);
    }
    void close() override
    {
        ++Control().editorCloses;
        Record("editorClose");
        if (mFrame)
            mFrame->close();
        AEffGUIEditor::close();
    }
    // The VST 3 wrapper's view passes these on: recorded, keys and a
    // non-zero wheel taken.
    bool setKnobMode(VstInt32 mode) override
    {
        Record("editorKnobMode", mode);
        return AEffGUIEditor::setKnobMode(mode);
    }
    bool onKeyDown(VstKeyCode& key) override
    {
        Record("editorKeyDown", key.character, key.virt, key.modifier);
        return true;
    }
    bool onKeyUp(VstKeyCode& key) override
    {
        Record("editorKeyUp", key.character, key.virt, key.modifier);
        return true;
    }
    bool onWheel(float distance) override
    {
        Record("editorWheel", 0, 0, distance);
        return distance != 0.0f;
    }
};

// What a test reads back lives in Control(), not in the object, so it outlives the core and is
// shared by all cores in the process. Only the editor and the last chunk handed out belong to the
// instance.
class CRecordingPlugIn : public CVSTPlugIn {
public:
    CRecordingPlugIn(audioMasterCallback host, const TalvoDeviceDefinition* variant)
        : CVSTPlugIn(host, variant), mEditor(nullptr)
    {
        TestCoreControl& control = Control();
        const auto& config = control.config;
        Record("construct");
        control.lastCore = this;
        // The count goes both into the object and into cEffect, the record the host reads, and the
        // two must agree. It is capped at the size of the params array: a configured 100 becomes
        // 64.
        numParams = std::min(config.numParams, wrappers::test::kTestCoreMaxParameters);
        cEffect.numParams = numParams;
        numPrograms = std::clamp(config.numPrograms, 1, wrappers::test::kTestCoreMaxPrograms);
        cEffect.numPrograms = numPrograms;
        setNumInputs(config.numInputs);
        setNumOutputs(config.numOutputs);
        canProcessReplacing(config.canReplacing);
        programsAreChunks(config.programChunks);
        // The argument has no effect, since the override below publishes the configured delay.
        // Calling it here, after the base constructor, replaces whatever delay the base left in
        // cEffect.
        setInitialDelay(config.initialDelay);
    }
    ~CRecordingPlugIn() override { Record("destroy"); }

    VstIntPtr hostRequest(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
    {
        return callHost(opcode, index, value, ptr, opt);
    }

    // ---- life cycle: recorded, then the real object's
    void open() override
    {
        Record("open");
        CVSTPlugIn::open();
        Inside("open");
    }
    void close() override { Record("close"); CVSTPlugIn::close(); }
    void suspend() override
    {
        Record("suspend");
        CVSTPlugIn::suspend();
        // Set only after the real suspend has returned, and cleared in resume before the real
        // resume starts, so a block processed during either of those calls still counts as
        // running.
        Control().suspended = true;
    }
    void resume() override
    {
        Record("resume");
        Control().suspended = false;
        CVSTPlugIn::resume();
    }
    void setSampleRate(float rate) override { Record("setSampleRate", 0, 0, rate); CVSTPlugIn::setSampleRate(rate); }
    void setBlockSize(VstInt32 size) override
    {
        Record("setBlockSize", size);
        CVSTPlugIn::setBlockSize(size);
        Inside("setBlockSize");
    }
    // The delay is the configured one, whatever the real object computes.
    void updateLatency(VstInt32) override { setInitialDelay(0); }
    void setInitialDelay(VstInt32) override { cEffect.initialDelay = Control().config.initialDelay; }

    // ---- audio
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override
    {
        render(inputs, outputs, frames, true);
    }
    void process(float** inputs, float** outputs, VstInt32 frames) override { render(inputs, outputs, frames, false); }
    VstInt32 processEvents(VstEvents* events) override
    {
        TestCoreControl& control = Control();
        // Blocks are numbered from 0 in the order of the calls, so events with the same number
        // arrived together.
        const int32_t block = control.eventBlocks.fetch_add(1);
        Record("processEvents", events->numEvents);
        VstEvent* const* list = events->events; // past the two the record declares
        for (VstInt32 i = 0; i < events->numEvents; ++i) {
            const int32_t at = control.eventCount.fetch_add(1);
            // Events past the array are still counted, so eventCount gives the true total even
            // when only the first 2048 are stored.
            if (at >= wrappers::test::kTestCoreMaxEvents)
                continue;
            auto& seen = control.events[at];
            const VstEvent* event = list[i];
            // Reset sets the counts back but leaves old entries in place. Clearing the slot keeps
            // an earlier event's data out of this one, and sysexSum needs it because it is added
            // to.
            seen = {};
            seen.block = block;
            seen.type = event->type;
            seen.deltaFrames = event->deltaFrames;
            seen.flags = event->flags;
            if (event->type == kVstMidiType) {
                std::memcpy(seen.midi, reinterpret_cast<const VstMidiEvent*>(event)->midiData, 4);
            } else if (event->type == kVstSysExType) {
                const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(event);
                seen.sysexLength = sysex->dumpBytes;
                // First byte, last byte, head and sum together show a cut or altered dump without
                // storing it whole. The bytes F0 7E F7 give first 0xF0, last 0xF7, head F0 7E F7
                // 00 and sum 613. The casts matter where char is signed, as 0xF0 would otherwise
                // add a negative number.
                if (sysex->dumpBytes > 0) {
                    seen.sysexFirst = uint8_t(sysex->sysexDump[0]);
                    seen.sysexLast = uint8_t(sysex->sysexDump[sysex->dumpBytes - 1]);
                    std::memcpy(seen.sysexHead, sysex->sysexDump, std::min<size_t>(4, size_t(sysex->dumpBytes)));
                    for (VstInt32 k = 0; k < sysex->dumpBytes; ++k)
                        seen.sysexSum += uint8_t(sysex->sysexDump[k]);
                }
            }
        }
        return 1;
    }
    bool setBypass(bool on) override
    {
        Record("setBypass", on);
        Control().bypass = on;
        return true;
    }
    VstInt32 getGetTailSize() override { return Control().config.tailSize; }

    // ---- parameters and programs
    void setParameter(VstInt32 index, float value) override
    {
        // Logged even when the index is out of range, but stored only for a valid one, in the row
        // of the current program. The value is kept as given, without clamping.
        Record("setParameter", index, 0, value);
        if (valid(index))
            Control().values[Control().program][index] = value;
    }
    float getParameter(VstInt32 index) override
    {
        return valid(index) ? Control().values[Control().program][index] : 0.0f;
    }
    bool canParameterBeAutomated(VstInt32 index) override
    {
        // The answer is settled before the hook runs, so a hook that changes the config affects
        // the next question, not this one.
        const bool automatable = valid(index) && parameter(index).automatable;
        Inside("canParameterBeAutomated");
        return automatable;
    }
    bool getParameterProperties(VstInt32 index, VstParameterProperties* properties) override
    {
        if (!valid(index) || !parameter(index).hasProperties)
            return false;
        *properties = parameter(index).properties;
        return true;
    }
    void getParameterName(VstInt32 index, char* text) override
    {
        std::snprintf(text, 64, "%s", valid(index) ? parameter(index).name : "");
    }
    void getParameterLabel(VstInt32 index, char* text) override
    {
        std::snprintf(text, 16, "%s", valid(index) ? parameter(index).label : "");
        Inside("getParameterLabel");
    }
    void getParameterDisplayForValue(VstInt32 index, char* text, float value) override
    {
        // An empty display text falls back to the number: 0.25 becomes "0.250". The caller's
        // buffer must hold the 256 bytes allowed here.
        if (valid(index) && parameter(index).display[0])
            std::snprintf(text, 256, "%s", parameter(index).display);
        else
            std::snprintf(text, 256, "%.3f", value);
        Inside("getParameterDisplayForValue");
    }
    VstInt32 getProgram() override { return Control().program; }
    void setProgram(VstInt32 program) override
    {
        Record("setProgram", program);
        // Checked against the clamped numPrograms, at most 4, so the stored program is a valid row
        // of values. A program out of range is logged and otherwise ignored.
        if (program >= 0 && program < numPrograms)
            Control().program = program;
    }
    void getProgramName(char* name) override { std::strcpy(name, Control().config.programName); }
    void setProgramName(char* name) override
    {
        Record("setProgramName");
        std::snprintf(Control().config.programName, sizeof Control().config.programName, "%s", name);
        Inside("setProgramName");
    }
    VstInt32 getChunk(void** data, bool isPreset) override
    {
        // A block of its own, as the real core's: valid until its next save.
        Record("getChunk", isPreset);
        const TestCoreControl& control = Control();
        const VstInt32 size = control.config.chunkSize;
        mChunkBlock.assign(control.config.chunk, control.config.chunk + std::clamp(size, 0, wrappers::test::kTestCoreMaxChunk));
        *data = mChunkBlock.data();
        // The block is already copied, so a setChunk made from this hook may rewrite config.chunk
        // without touching the bytes being returned. A getChunk made from it would refill the
        // block.
        Inside("getChunk");
        return size;
    }
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) override
    {
        Record("setChunk", size, isPreset);
        TestCoreControl& control = Control();
        // The offered bytes are kept in restoredChunk even when the state is refused, so a test
        // can still see what the wrapper passed. Only config.chunk, the next state to be saved,
        // depends on the two flags below.
        control.restoredChunkSize = std::min(size, wrappers::test::kTestCoreMaxChunk);
        std::memcpy(control.restoredChunk, data, size_t(control.restoredChunkSize));
        if (control.config.restoreSetsChunk && !control.config.refuseChunks) {
            control.config.chunkSize = control.restoredChunkSize;
            std::memcpy(control.config.chunk, data, size_t(control.restoredChunkSize));
        }
        // The core's protocol: the size when the state was taken, 0 when refused.
        return control.config.refuseChunks ? 0 : size;
    }

    // ---- pins and connections
    bool getInputPinProperties(VstInt32 index, VstPinProperties* properties) override
    {
        Record("getInputPinProperties", index);
        return pin(index, Control().config.inputStereoMask, properties);
    }
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override
    {
        Record("getOutputProperties", index);
        return pin(index, Control().config.outputStereoMask, properties);
    }
    void inputConnected(VstInt32 index, bool state) override { Record("inputConnected", index, state); }
    void outputConnected(VstInt32 index, bool state) override { Record("outputConnected", index, state); }

    // ---- vendor calls, editor, idle
    // The host's keys (their opcodes) and the wheel's vendor call reach the
    // editor this core answers getEditor with, as the real object's reach
    // its own; every other opcode is the real object's.
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override
    {
        // mEditor exists only after getEditor has been asked once, so until then keys go to the
        // real object. Afterwards index carries the character, value the virtual key and opt the
        // modifiers, and the result is 1 when the editor took the key.
        if ((opcode != effEditKeyDown && opcode != effEditKeyUp) || !mEditor)
            return CVSTPlugIn::dispatcher(opcode, index, value, ptr, opt);
        VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
        return (opcode == effEditKeyDown ? mEditor->onKeyDown(key) : mEditor->onKeyUp(key)) ? 1 : 0;
    }
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override
    {
        // The marks around every process call and where the host switches
        // the plug-in on and off are the real object's, not recorded: the
        // record is of the wrapper's other calls.
        if (index == kMaker && (value == kProcessCallBegins || value == kProcessCallEnds || value == kSwitchedOn ||
                                value == kSwitchedOff))
            return CVSTPlugIn::vendorSpecific(index, value, ptr, opt);
        Record("vendorSpecific", index, value, opt);
        if (index == kWheelIndex && value == kWheelValue)
            return mEditor && mEditor->onWheel(opt) ? 1 : 0;
        // Without a pointer there is no size to read, so the call falls through to the configured
        // answer.
        if (index == kMaker && value == CCONST('i', 'o', 's', 'z') && ptr) {
            Control().ioBlockSize = *static_cast<int32_t*>(ptr);
            return 1;
        }
        return Control().config.vendorSpecificAnswer;
    }
    void setCocoaEditor(VstInt32 cocoa) override
    {
        Record("setCocoaEditor", cocoa);
        Control().cocoaEditor = cocoa != 0;
        CVSTPlugIn::setCocoaEditor(cocoa);
    }
    void setPanelPart(VstInt32 part) override
    {
        Record("setPanelPart", part);
        Control().panelPart = part;
    }
    AEffEditor* getEditor() override
    {
        Record("getEditor");
        if (!Control().config.hasEditor)
            return nullptr;
        // Made when first asked for, which is when the configured size is read, and then reused.
        // The core keeps ownership: the returned pointer is good until the core is destroyed.
        if (!mEditor)
            mEditor = std::make_unique<CTestEditor>();
        return mEditor.get();
    }
    VstInt32 fxIdle() override
    {
        Record("fxIdle");
        return Control().config.idleAnswer;
    }

private:
    // Both limits are needed because config.numParams is not clamped: with 100 configured, index
    // 70 is below the count but beyond the 64 entries. Check this before calling parameter(),
    // which indexes directly.
    static bool valid(VstInt32 index) { return index >= 0 && index < Control().config.numParams && index < wrappers::test::kTestCoreMaxParameters; }
    static const wrappers::test::TestCoreParameter& parameter(VstInt32 index) { return Control().config.params[index]; }

    static bool pin(VstInt32 index, uint32_t stereoMask, VstPinProperties* properties)
    {
        if (!Control().config.describePins)
            return false;
        std::memset(properties, 0, sizeof *properties);
        std::snprintf(properties->label, sizeof properties->label, "Pin %d", int(index));
        // Bit number index of the mask decides: with a mask of 5, pins 0 and 2 are stereo and pin
        // 1 is only active. The index must stay below 32 for the shift to be defined.
        properties->flags = kVstPinIsActive | ((stereoMask >> index) & 1 ? kVstPinIsStereo : 0);
        return true;
    }

    void render(float** inputs, float** outputs, VstInt32 frames, bool replacing)
    {
        TestCoreControl& control = Control();
        Record(replacing ? "processReplacing" : "process", frames);
        if (control.suspended) {
            // As the real core: a replacing block is silence.
            Record("processWhileSuspended", frames);
            // Accumulating blocks leave the outputs as they are, since adding silence changes
            // nothing. The return also skips the time request and the hook.
            for (VstInt32 out = 0; replacing && out < cEffect.numOutputs; ++out)
                if (outputs[out])
                    std::fill_n(outputs[out], frames, 0.0f);
            return;
        }
        if (control.config.askTimeWhileProcessing) {
            ++control.timeRequests;
            // The answer points to the host's own record, so it is copied at once. When the host
            // has none, timeSeen keeps its earlier value while timeRequests still counts the
            // question.
            if (auto* time = reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, 0xFFFF)))
                control.timeSeen = *time;
            control.processLevelSeen = callHost(audioMasterGetCurrentProcessLevel);
        }
        if (cEffect.numInputs > 0) {
            // Only the addresses are kept, to show which buffers the wrapper passed. The samples
            // behind them may be gone once the block is over.
            control.inputsSeen[0] = inputs[0];
            control.inputsSeen[1] = cEffect.numInputs > 1 ? inputs[1] : nullptr;
        }
        for (VstInt32 out = 0; out < cEffect.numOutputs; ++out) {
            if (!outputs[out])
                continue;
            // Each output gets its own level, so swapped channels show up: with a step of 0.125,
            // output 0 carries 0.125 and output 5 carries 0.75. An input sample of 0.5 makes
            // output 0 0.625, and accumulating onto 1.0 gives 1.625. The input is read before the
            // output is written, so a channel may use one buffer for both.
            const float level = float(out + 1) * control.config.outputStep;
            for (VstInt32 i = 0; i < frames; ++i) {
                float sample = level;
                if (out < 2 && out < cEffect.numInputs && inputs[out])
                    sample += inputs[out][i];
                outputs[out][i] = replacing ? sample : outputs[out][i] + sample;
            }
        }
        Inside(replacing ? "processReplacing" : "process");
    }

    std::unique_ptr<CTestEditor> mEditor;
    std::vector<uint8_t> mChunkBlock;
};

CVSTPlugIn* makeRecordingPlugIn(audioMasterCallback, const TalvoDeviceDefinition* variant)
{
    // The callback passed in is set aside for RecordingHost, which forwards to gHost. That is how
    // the core's requests get logged.
    return new CRecordingPlugIn(RecordingHost, variant);
}

} // namespace

TALVO_ENTRY CVSTPlugIn* CreateCVSTPlugInEx(audioMasterCallback audioMaster, int variant)
{
    Record("CreateCVSTPlugInEx", variant);
    // Set before the core is made, so a request during construction already reaches the host. A
    // later creation redirects every core in the process to its own callback.
    gHost = audioMaster;
    return CreateCorePlugIn(audioMaster, variant, makeRecordingPlugIn);
}

TALVO_ENTRY wrappers::test::TestCoreControl* TalvoTestCoreControl()
{
    return &Control();
}

TALVO_ENTRY VstIntPtr TalvoTestCoreCallHost(CVSTPlugIn* core, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                            void* ptr, float opt)
{
    // The cast is unchecked: core must be one this bundle created.
    return core ? static_cast<CRecordingPlugIn*>(core)->hostRequest(opcode, index, value, ptr, opt) : 0;
}

TALVO_ENTRY bool TalvoTestCoreRealtimeMidi(CVSTPlugIn* core)
{
    return core && core->audioProcessor() && core->audioProcessor()->events().realtimeMidiEvents();
}
