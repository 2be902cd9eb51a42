#pragma once
// A scriptable VST 2 host for tests: loads a plug-in shared object, answers
// the plug-in's callback from a script, records every request and drives the
// effect from open to delete, processing on an audio thread of its own while
// the calling thread pumps its run loop, or on the calling thread (the
// plug-in's creating thread, as a host's offline bounce does).

#include "platform/vst2/VstOpcodes.h"
#include "platform/vst2/VstRecords.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vst2test {

// What the host answers. Texts are what the plug-in's string queries get.
struct HostScript {
    VstIntPtr version = kVstVersion;  // audioMasterVersion; 0 plays a host that is no VST 2 host
    std::string vendor = "Talvo Test";
    std::string product = "VST2 Test Host";
    VstIntPtr vendorVersion = 1000;
    VstIntPtr language = 1;
    VstIntPtr inputLatency = 0;
    VstIntPtr outputLatency = 0;
    double sampleRate = 44100.0;
    VstInt32 blockSize = 256;
    // What the output buffers hold when a block is handed over: a host that
    // reuses its buffers leaves the previous samples there.
    float outputFill = 0.0f;
    // can-do answers by text; unknown texts answer 0.
    std::map<std::string, VstIntPtr> canDo;
    // Vendor-specific answers by (index, value); others answer 0.
    std::map<std::pair<VstInt32, VstIntPtr>, VstIntPtr> vendorSpecific;
    // Sees the pointer of a vendor-specific request (such as a record the
    // plug-in passes) and may answer in place of the table.
    std::function<std::optional<VstIntPtr>(VstInt32 index, VstIntPtr value, void* ptr)> vendorSpecificHook;
    // Process level; unset: realtime on the audio thread, user elsewhere.
    std::optional<VstIntPtr> processLevel;
    // Time information of block n (the number of process calls made so far);
    // nullopt or no function: the host gives none.
    std::function<std::optional<VstTimeInfo>(int64_t block)> timeInfo;
};

// Time information of block n of `frames` frames while the transport plays
// from the start at `tempo` (changed in block 0), for HostScript::timeInfo.
VstTimeInfo playingTransport(int64_t block, VstInt32 frames, double sampleRate = 44100.0, double tempo = 120.0);

// The host's own calls into the plug-in: what arrives from the plug-in
// during one of them is recorded with it. The idle calls (effIdle,
// effEditIdle) are where a plug-in does what it owes the host, and count as
// none; every other dispatcher call is one (named for the calls that hand
// over a value, a state or a setting, Dispatch for the rest), and so are
// setParameter, getParameter and the process calls.
enum class HostCall {
    None,
    SetChunk,
    SetProgram,
    SetParameter,
    SetSampleRate,
    SetBlockSize,
    VendorSpecific,
    Dispatch,
    GetParameter,
    Process,
};

// One callback request as the plug-in made it.
struct HostRequest {
    VstInt32 opcode = 0;
    VstInt32 index = 0;
    VstIntPtr value = 0;
    float opt = 0.0f;
    bool hadEffect = false;   // the effect pointer was not null
    bool onAudioThread = false;
    std::string text;         // the can-do text, for audioMasterCanDo
    // The host's innermost call in progress on the requesting thread, and
    // its dispatcher opcode (-1 when it is no dispatcher call).
    HostCall insideCall = HostCall::None;
    VstInt32 insideOpcode = -1;
    // audioMasterAutomate of the value the host already has for the
    // parameter (what it set, read back or was told last).
    bool repeatsKnownValue = false;
};

// A modal window (alert, sheet, file chooser) the plug-in opened inside one
// of the host's calls, on the thread of that call.
struct ModalWindowInside {
    HostCall call = HostCall::None;
    VstInt32 opcode = -1;
};

// Whether a host request asks the host to act (report an edit, update its
// display, take a new delay or window size, idle the plug-in, take events,
// open a file selector, a vendor-specific call ...) rather than answer a
// question about itself (version, time, rate, block size, latencies,
// process level, strings, can-do, language, directory) or take a
// declaration it answers at once (wants MIDI, pin connected).
bool AsksTheHostToAct(VstInt32 opcode);

// Events of one block as the host hands them to effProcessEvents.
class EventBlock {
public:
    void addMidi(VstInt32 deltaFrames, uint8_t status, uint8_t data1, uint8_t data2 = 0, VstInt32 flags = 0);
    void addSysEx(VstInt32 deltaFrames, std::vector<uint8_t> dump, VstInt32 flags = 0);
    bool empty() const { return mMidi.empty() && mSysEx.empty(); }
    // The list; valid until this block changes.
    VstEvents* events();

private:
    std::vector<VstMidiEvent> mMidi;
    std::vector<VstMidiSysexEvent> mSysEx;
    std::vector<std::vector<uint8_t>> mDumps;
    std::vector<VstEvent*> mPointers;
    std::vector<uint8_t> mList;
    std::vector<std::pair<bool, size_t>> mOrder;  // (is SysEx, index) in the order added
};

class VstTestHost {
public:
    explicit VstTestHost(HostScript script = {});
    ~VstTestHost();  // closes and deletes a living effect, then unloads

    VstTestHost(const VstTestHost&) = delete;
    VstTestHost& operator=(const VstTestHost&) = delete;

    // dlopen; false (with dlerror() in lastError) when it fails.
    bool load(const std::string& path);
    bool hasSymbol(const char* name) const;
    const std::string& lastError() const { return mError; }

    // VSTPluginMain, else main_macho, else "main" (older Linux plug-ins).
    AEffect* create();
    // A named entry with the plain signature.
    AEffect* createWith(const char* entry);
    // VSTPluginMainEx (callback, variant).
    AEffect* createVariant(VstInt32 variant);
    // CreateCVSTPlugInEx (callback, variant): the plug-in object itself; its
    // record comes from slot 31 (getAeffect) and becomes this host's effect.
    void* createObject(VstInt32 variant);
    // Deletes an object made by createObject through slot 1.
    void deleteObject(void* object);

    AEffect* effect() const { return mEffect; }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);

    // The usual start: open, sample rate, block size, resume.
    void start();
    void suspend();
    void resume();
    // effClose, which ends the object; the effect is gone afterwards.
    void close();

    // The plug-in's editor as a host shows it: its size (effEditGetRect;
    // all zero when the plug-in gives none), opened on a parent window
    // handle, idled, closed.
    ERect editorRect();
    bool openEditor(void* parent);
    void idleEditor();
    void closeEditor();

    // Events to hand over before the next block's process call.
    EventBlock& nextEvents() { return mNextEvents; }
    // One processReplacing of `frames` frames on the calling thread.
    void processBlock(VstInt32 frames);
    // `count` blocks on the host's audio thread while the calling thread
    // pumps its run loop; `beforeBlock` may script the events of block n.
    void processOnAudioThread(int count, VstInt32 frames,
                              const std::function<void(int block, EventBlock& events)>& beforeBlock = {});
    const std::vector<float>& output(int channel) const { return mOutputs.at(static_cast<size_t>(channel)); }
    std::vector<float>& input(int channel) { return mInputs.at(static_cast<size_t>(channel)); }
    int64_t blocksProcessed() const { return mBlocks; }

    std::vector<HostRequest> requests() const;
    size_t count(VstInt32 opcode) const;
    void clearRequests();

    // A careful host's view of the parameters: values set through
    // setParameter, read through getParameter and reported through
    // audioMasterAutomate are what it has.
    void setParameter(VstInt32 index, float value);
    float getParameter(VstInt32 index);
    // Every parameter read back, in index order.
    std::vector<float> readParameters();
    // A state (effSetChunk, bank) or a program (effBeginSetProgram,
    // effSetProgram 0, effSetChunk as a preset, effEndSetProgram) handed
    // over; the plug-in's answer to effSetChunk.
    VstIntPtr loadState(std::vector<uint8_t> state);
    VstIntPtr loadProgram(std::vector<uint8_t> program);
    // The state or the program as the plug-in saves it (effGetChunk).
    std::vector<uint8_t> savedState(bool program = false);
    // What a careful host flags: a request that asks it to act
    // (AsksTheHostToAct) inside one of its own calls, and an
    // audioMasterAutomate of a value it already has.
    std::vector<HostRequest> flaggedRequests() const;
    // The modal windows the plug-in opened inside the host's calls.
    std::vector<ModalWindowInside> modalWindowsInside() const;
    void clearModalWindowsInside();
    HostScript& script() { return mScript; }

    // The callback handed to the plug-in.
    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt);

    static constexpr size_t kRequestsKeptWithoutAllocation = 16384;

private:
    VstIntPtr answer(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    void adopt(AEffect* effect);
    void runBlock(VstInt32 frames);
    // Marks the host's call in progress on the calling thread for its scope.
    class CallScope;
    void noteModalWindowsInside(HostCall call, VstInt32 opcode, uint64_t count);

    HostScript mScript;
    void* mLibrary = nullptr;
    std::string mError;
    AEffect* mEffect = nullptr;
    void* mObject = nullptr;  // from createObject: deleted through its slot, not effClose
    mutable std::mutex mLock;
    std::vector<HostRequest> mRequests;
    // What the host has of each parameter; grown on the host's own calls
    // only, so recording a report allocates nothing.
    std::vector<std::optional<float>> mKnown;
    void know(VstInt32 index, float value);
    std::vector<ModalWindowInside> mModalWindowsInside;
    std::thread::id mAudioThread;
    VstTimeInfo mTimeInfo{};
    int64_t mBlocks = 0;
    EventBlock mNextEvents;
    std::vector<std::vector<float>> mInputs, mOutputs;
    std::vector<float*> mInputPointers, mOutputPointers;
};

}  // namespace vst2test
