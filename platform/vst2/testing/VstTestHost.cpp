/*
 * Plays the host's side of the VST 2 interface: loads a plug-in library, makes an effect, drives
 * it through its record and answers its callbacks from a script. Each call into the plug-in, idle
 * calls aside, pushes a frame on a per-thread stack, and each callback is recorded with the frame
 * it arrived in, so tests can see what a plug-in asks for in the middle of a host call. Loading
 * comes first, then one of the create methods, then start and processing. mLock guards the request
 * log, the known parameter values, the modal window notes and the audio thread's id, since
 * callbacks may come from several threads.
 */
#include "platform/vst2/testing/VstTestHost.h"

#include "platform/cocoa/ModalWindows.h"
#include "platform/corefoundation/CFRunLoop.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace vst2test {

namespace {

// The host a callback belongs to while an entry point runs (the plug-in may
// call before it has a record, or with a record whose user field is empty).
thread_local VstTestHost* tCreatingHost = nullptr;
// The host that created last, for a plug-in that calls with a null effect
// from another thread afterwards.
std::atomic<VstTestHost*> gLastHost{nullptr};

// The extra argument picks the variant the library should make.
typedef AEffect* (*EntryEx)(audioMasterCallback, VstInt32);
// Returns the plug-in's C++ object rather than its effect record, so its operations are reached
// through callSlot.
typedef void* (*CreateObject)(audioMasterCallback, VstInt32);

// Calls a virtual operation of a plug-in object by its slot number (Itanium
// ABI: the object starts with its table pointer, `this` is the first argument).
template <typename Result, typename... Args>
Result callSlot(void* object, int slot, Args... args) {
    // The slot is not checked, and the argument types are deduced from the call, so both must
    // match the virtual function exactly. Slot 0 is the first entry the table pointer leads to.
    auto* table = *static_cast<void***>(object);
    auto fn = reinterpret_cast<Result (*)(void*, Args...)>(table[slot]);
    return fn(object, args...);
}

// Being a scope object, it clears tCreatingHost even when the entry point throws, so no later
// callback on this thread finds a stale host there.
struct CreatingScope {
    explicit CreatingScope(VstTestHost* host) { tCreatingHost = host; }
    ~CreatingScope() { tCreatingHost = nullptr; }
};

// The host's calls in progress on this thread, innermost first.
struct CallFrame {
    const VstTestHost* host;
    HostCall call;
    VstInt32 opcode;
    uint64_t windowsAtEntry;  // modal windows opened on this thread before the call
    uint64_t windowsInner;    // those opened inside calls nested in it
    // Frames live on the stack inside CallScope objects and are chained from the innermost
    // outwards, so pushing one allocates nothing.
    CallFrame* outer;
};
// Kept per thread: a callback from a thread the plug-in started itself finds no frame, even while
// a host call runs elsewhere.
thread_local CallFrame* tFrames = nullptr;

// Skips frames of other hosts, as calls to several plug-ins can be nested on one thread. Null
// means this host has no call in progress here.
const CallFrame* InnermostCall(const VstTestHost* host) {
    for (const CallFrame* frame = tFrames; frame != nullptr; frame = frame->outer) {
        if (frame->host == host) {
            return frame;
        }
    }
    return nullptr;
}

}  // namespace

// Separates questions, which only read something from the host, from requests. The default is
// true, so an opcode missing from the list, including an unknown one, counts as a request and is
// flagged when it comes inside a host call.
bool AsksTheHostToAct(VstInt32 opcode) {
    switch (opcode) {
    case audioMasterVersion:
    case audioMasterCurrentId:
    case audioMasterPinConnected:
    case audioMasterWantMidi:
    case audioMasterGetTime:
    case audioMasterTempoAt:
    case audioMasterGetNumAutomatableParameters:
    case audioMasterGetParameterQuantization:
    case audioMasterGetSampleRate:
    case audioMasterGetBlockSize:
    case audioMasterGetInputLatency:
    case audioMasterGetOutputLatency:
    case audioMasterGetCurrentProcessLevel:
    case audioMasterGetAutomationState:
    case audioMasterGetOutputSpeakerArrangement:
    case audioMasterGetVendorString:
    case audioMasterGetProductString:
    case audioMasterGetVendorVersion:
    case audioMasterCanDo:
    case audioMasterGetLanguage:
    case audioMasterGetDirectory:
    case audioMasterGetInputSpeakerArrangement:
        return false;
    default:
        return true;
    }
}

// ---- Event block ----------------------------------------------------------------

void EventBlock::addMidi(VstInt32 deltaFrames, uint8_t status, uint8_t data1, uint8_t data2, VstInt32 flags) {
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = sizeof(VstMidiEvent);
    event.deltaFrames = deltaFrames;
    event.flags = flags;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(data1);
    event.midiData[2] = static_cast<char>(data2);
    // Notes the kind and the index the event is about to get, so this has to precede the
    // push_back. Adding MIDI, SysEx, MIDI gives (false, 0), (true, 0), (false, 1).
    mOrder.emplace_back(false, mMidi.size());
    mMidi.push_back(event);
}

void EventBlock::addSysEx(VstInt32 deltaFrames, std::vector<uint8_t> dump, VstInt32 flags) {
    VstMidiSysexEvent event{};
    event.type = kVstSysExType;
    event.byteSize = sizeof(VstMidiSysexEvent);
    event.deltaFrames = deltaFrames;
    event.flags = flags;
    // Taken before the dump is moved away below. mSysEx and mDumps grow together, so one index
    // serves both.
    event.dumpBytes = static_cast<VstInt32>(dump.size());
    mOrder.emplace_back(true, mSysEx.size());
    mSysEx.push_back(event);
    mDumps.push_back(std::move(dump));
}

// Builds the list in the order the events were added; it does not sort by deltaFrames. Pointers
// are taken only here because adding an event may move the vectors' storage. For the same reason
// the result holds only until the block is changed, rebuilt or destroyed.
VstEvents* EventBlock::events() {
    mPointers.clear();
    for (auto [isSysEx, i] : mOrder) {
        if (isSysEx) {
            mSysEx[i].sysexDump = reinterpret_cast<char*>(mDumps[i].data());
            mPointers.push_back(reinterpret_cast<VstEvent*>(&mSysEx[i]));
        } else {
            mPointers.push_back(reinterpret_cast<VstEvent*>(&mMidi[i]));
        }
    }
    size_t count = mPointers.size();
    // Reserves at least the two declared pointers: no event or one gives 16 + 2 * 8 = 32 bytes,
    // five give 56. The zero fill also clears reserved and the unused pointers.
    mList.assign(offsetof(VstEvents, events) + std::max<size_t>(count, 2) * sizeof(VstEvent*), 0);
    auto* list = reinterpret_cast<VstEvents*>(mList.data());
    list->numEvents = static_cast<VstInt32>(count);
    std::memcpy(mList.data() + offsetof(VstEvents, events), mPointers.data(), count * sizeof(VstEvent*));
    return list;
}

// ---- Host -----------------------------------------------------------------------

VstTestHost::VstTestHost(HostScript script) : mScript(std::move(script)) {
    // Recording a request allocates nothing until this many are held, so a
    // plug-in's audio thread can be measured behind this host.
    mRequests.reserve(kRequestsKeptWithoutAllocation);
}

// The plug-in goes first and the library last, because deleting or closing the effect still runs
// code from the library and may call back into this host.
VstTestHost::~VstTestHost() {
    if (mObject != nullptr) {
        deleteObject(mObject);
    } else if (mEffect != nullptr) {
        close();
    }
    VstTestHost* self = this;
    // Clears the global only if it still names this host, leaving a newer one in place. A failed
    // exchange overwrites its first argument, hence the local copy.
    gLastHost.compare_exchange_strong(self, nullptr);
    if (mLibrary != nullptr) {
        dlclose(mLibrary);
    }
}

bool VstTestHost::load(const std::string& path) {
    // RTLD_NOW makes unresolved symbols fail here instead of at a first call, and RTLD_LOCAL keeps
    // plug-ins that export the same entry names apart.
    mLibrary = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mLibrary == nullptr) {
        const char* error = dlerror();
        mError = error != nullptr ? error : "dlopen failed";
        return false;
    }
    return true;
}

bool VstTestHost::hasSymbol(const char* name) const {
    return mLibrary != nullptr && dlsym(mLibrary, name) != nullptr;
}

// Null means either that the library lacks the entry or that the plug-in refused to make an
// effect; hasSymbol tells the two apart.
AEffect* VstTestHost::createWith(const char* entry) {
    void* symbol = mLibrary != nullptr ? dlsym(mLibrary, entry) : nullptr;
    if (symbol == nullptr) {
        return nullptr;
    }
    // Both ways of finding this host are set before the entry runs, since the plug-in may call
    // back from inside it, when user is not filled in yet.
    gLastHost = this;
    CreatingScope scope(this);
    AEffect* made = reinterpret_cast<VstPluginMainProc>(symbol)(&VstTestHost::callback);
    adopt(made);
    return made;
}

AEffect* VstTestHost::create() {
    // Tries the names in this order and uses the first one exported. If that entry returns null,
    // the others are not tried.
    for (const char* entry : {"VSTPluginMain", "main_macho", "main"}) {
        if (hasSymbol(entry)) {
            return createWith(entry);
        }
    }
    return nullptr;
}

AEffect* VstTestHost::createVariant(VstInt32 variant) {
    void* symbol = mLibrary != nullptr ? dlsym(mLibrary, "VSTPluginMainEx") : nullptr;
    if (symbol == nullptr) {
        return nullptr;
    }
    gLastHost = this;
    CreatingScope scope(this);
    AEffect* made = reinterpret_cast<EntryEx>(symbol)(&VstTestHost::callback, variant);
    adopt(made);
    return made;
}

void* VstTestHost::createObject(VstInt32 variant) {
    void* symbol = mLibrary != nullptr ? dlsym(mLibrary, "CreateCVSTPlugInEx") : nullptr;
    if (symbol == nullptr) {
        return nullptr;
    }
    gLastHost = this;
    CreatingScope scope(this);
    void* object = reinterpret_cast<CreateObject>(symbol)(&VstTestHost::callback, variant);
    if (object != nullptr) {
        mObject = object;
        // Slot 31 is the operation that hands out the object's effect record.
        adopt(callSlot<AEffect*>(object, 31));
    }
    return object;
}

void VstTestHost::deleteObject(void* object) {
    if (object == nullptr) {
        return;
    }
    // Slot 1 is the deleting destructor in the Itanium ABI, where slot 0 only destroys. The
    // plug-in thus frees the object with its own operator delete.
    callSlot<void>(object, 1);
    // The record belongs to the object, so it is forgotten along with it. Deleting some other
    // object leaves this host's effect alone.
    if (object == mObject) {
        mObject = nullptr;
        mEffect = nullptr;
    }
}

void VstTestHost::adopt(AEffect* made) {
    mEffect = made;
    if (made == nullptr) {
        return;
    }
    // From here on a callback that passes its effect finds this host from whatever thread it
    // comes.
    made->user = this;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // Values of an earlier effect are dropped, so the first report of a parameter cannot count
        // as a repeat. A negative count is treated as zero.
        mKnown.assign(static_cast<size_t>(std::max(made->numParams, 0)), std::nullopt);
    }
    mInputs.assign(static_cast<size_t>(std::max(made->numInputs, 0)), {});
    mOutputs.assign(static_cast<size_t>(std::max(made->numOutputs, 0)), {});
}

// Marks one call into the plug-in for as long as it lives and counts the modal windows opened
// during it. If a call opens one window itself and a nested call opens two, the counter rises by 3
// for the outer call, 2 of them are passed up as inner, and the outer call is charged with 1.
class VstTestHost::CallScope {
public:
    CallScope(VstTestHost& host, HostCall call, VstInt32 opcode = -1)
        : mHost(host),
          mFrame{&host, call, opcode, platform::cocoa::ModalWindowsOpenedOnThisThread(), 0, tFrames} {
        tFrames = &mFrame;
    }
    ~CallScope() {
        tFrames = mFrame.outer;
        const uint64_t opened = platform::cocoa::ModalWindowsOpenedOnThisThread() - mFrame.windowsAtEntry;
        if (mFrame.outer != nullptr) {
            // Passes up the full number, windows of deeper calls included, so that an outer call
            // subtracts everything nested below it.
            mFrame.outer->windowsInner += opened;
        }
        if (opened > mFrame.windowsInner) {
            mHost.noteModalWindowsInside(mFrame.call, mFrame.opcode, opened - mFrame.windowsInner);
        }
    }
    // tFrames points into this object, so a copy would leave the chain pointing at the wrong
    // frame.
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    VstTestHost& mHost;
    CallFrame mFrame;
};

void VstTestHost::noteModalWindowsInside(HostCall call, VstInt32 opcode, uint64_t count) {
    std::lock_guard<std::mutex> hold(mLock);
    // Adds one entry for each window, so the length of the list is the number of windows.
    for (uint64_t n = 0; n < count; ++n) {
        mModalWindowsInside.push_back({call, opcode});
    }
}

std::vector<ModalWindowInside> VstTestHost::modalWindowsInside() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mModalWindowsInside;
}

void VstTestHost::clearModalWindowsInside() {
    std::lock_guard<std::mutex> hold(mLock);
    mModalWindowsInside.clear();
}

VstIntPtr VstTestHost::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (mEffect == nullptr) {
        throw std::logic_error("VstTestHost: no effect");
    }
    // Idle calls get no scope: a plug-in is expected to make its requests and open its windows
    // there, so these are not marked as made inside a host call.
    if (opcode == effIdle || opcode == effEditIdle) {
        return mEffect->dispatcher(mEffect, opcode, index, value, ptr, opt);
    }
    // Operations of special interest get a kind of their own; the others stay Dispatch and are
    // told apart by the opcode in the frame.
    HostCall call = HostCall::Dispatch;
    if (opcode == effSetChunk) {
        call = HostCall::SetChunk;
    } else if (opcode == effSetProgram || opcode == effBeginSetProgram || opcode == effEndSetProgram) {
        call = HostCall::SetProgram;
    } else if (opcode == effSetSampleRate) {
        call = HostCall::SetSampleRate;
    } else if (opcode == effSetBlockSize) {
        call = HostCall::SetBlockSize;
    } else if (opcode == effVendorSpecific) {
        call = HostCall::VendorSpecific;
    }
    CallScope scope(*this, call, opcode);
    return mEffect->dispatcher(mEffect, opcode, index, value, ptr, opt);
}

void VstTestHost::setParameter(VstInt32 index, float value) {
    if (mEffect == nullptr) {
        throw std::logic_error("VstTestHost: no effect");
    }
    // Noted before the call, so that a plug-in reporting the same value back from inside
    // setParameter is caught as repeating what the host already knows.
    know(index, value);
    CallScope scope(*this, HostCall::SetParameter);
    mEffect->setParameter(mEffect, index, value);
}

float VstTestHost::getParameter(VstInt32 index) {
    if (mEffect == nullptr) {
        throw std::logic_error("VstTestHost: no effect");
    }
    float value;
    {
        CallScope scope(*this, HostCall::GetParameter);
        value = mEffect->getParameter(mEffect, index);
    }
    // Reading teaches the host the value too: after a read of 0.5, an automate report of 0.5 for
    // that index is a repeat.
    know(index, value);
    return value;
}

// Ignores a negative index and grows the table for one past the end, leaving the entries between
// without a known value.
void VstTestHost::know(VstInt32 index, float value) {
    if (index < 0) {
        return;
    }
    std::lock_guard<std::mutex> hold(mLock);
    if (static_cast<size_t>(index) >= mKnown.size()) {
        mKnown.resize(static_cast<size_t>(index) + 1);
    }
    mKnown[static_cast<size_t>(index)] = value;
}

std::vector<float> VstTestHost::readParameters() {
    std::vector<float> values;
    const VstInt32 count = mEffect != nullptr ? mEffect->numParams : 0;
    for (VstInt32 index = 0; index < count; ++index) {
        values.push_back(getParameter(index));
    }
    return values;
}

// Takes the state by value because the dispatcher needs a writable pointer. The bytes are gone
// once this returns, so the plug-in has to read them during the call.
VstIntPtr VstTestHost::loadState(std::vector<uint8_t> state) {
    return dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state.size()), state.data());
}

// Loads into program 0, with the change bracketed by the begin and end calls. The result is the
// plug-in's answer to the chunk itself.
VstIntPtr VstTestHost::loadProgram(std::vector<uint8_t> program) {
    dispatch(effBeginSetProgram);
    dispatch(effSetProgram, 0, 0);
    const VstIntPtr result = dispatch(effSetChunk, 1, static_cast<VstIntPtr>(program.size()), program.data());
    dispatch(effEndSetProgram);
    return result;
}

std::vector<uint8_t> VstTestHost::savedState(bool program) {
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, program ? 1 : 0, 0, &data);
    if (size <= 0 || data == nullptr) {
        return {};
    }
    // The memory behind data stays the plug-in's, so the bytes are copied out at once.
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

std::vector<HostRequest> VstTestHost::flaggedRequests() const {
    std::lock_guard<std::mutex> hold(mLock);
    std::vector<HostRequest> flagged;
    for (const HostRequest& r : mRequests) {
        // Two separate grounds: a request to act made inside a host call, or an automate report of
        // a value already known. The second counts anywhere, even from an idle call, while asking
        // for the time during processing is not flagged.
        if ((AsksTheHostToAct(r.opcode) && r.insideCall != HostCall::None) || r.repeatsKnownValue) {
            flagged.push_back(r);
        }
    }
    return flagged;
}

// The rate and block size are announced after opening and before resuming, so the plug-in knows
// both when it is switched on.
void VstTestHost::start() {
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(mScript.sampleRate));
    dispatch(effSetBlockSize, 0, mScript.blockSize);
    resume();
}

void VstTestHost::suspend() { dispatch(effMainsChanged, 0, 0); }

void VstTestHost::resume() { dispatch(effMainsChanged, 0, 1); }

// The plug-in points rect at its own memory, and a copy is returned. An answer of 0 or an
// untouched pointer gives an empty rectangle.
ERect VstTestHost::editorRect() {
    ERect* rect = nullptr;
    if (dispatch(effEditGetRect, 0, 0, &rect) == 0 || rect == nullptr) {
        return ERect{};
    }
    return *rect;
}

bool VstTestHost::openEditor(void* parent) {
    return dispatch(effEditOpen, 0, 0, parent) != 0;
}

void VstTestHost::idleEditor() {
    dispatch(effEditIdle);
}

void VstTestHost::closeEditor() {
    dispatch(effEditClose);
}

// An effect made through its object is closed by slot 4 and then deleted; the return keeps
// effClose from being sent as well. Otherwise effClose ends the effect's life, and the pointer is
// dropped because the plug-in may have freed the record. A second call does nothing.
void VstTestHost::close() {
    if (mEffect == nullptr) {
        return;
    }
    if (mObject != nullptr) {
        callSlot<void>(mObject, 4);  // close
        deleteObject(mObject);
        return;
    }
    dispatch(effClose);
    mEffect = nullptr;
}

// Needs an effect to exist. Sizes the buffers, delivers the waiting events and then processes one
// block.
void VstTestHost::runBlock(VstInt32 frames) {
    // The record's counts may change after creation (a plug-in that reads its
    // configuration late); the buffers follow them.
    mInputs.resize(static_cast<size_t>(std::max(mEffect->numInputs, 0)));
    mOutputs.resize(static_cast<size_t>(std::max(mEffect->numOutputs, 0)));
    mInputPointers.clear();
    mOutputPointers.clear();
    for (auto& channel : mInputs) {
        // Keeps input samples already in the buffer and pads with silence only where it grows.
        channel.resize(static_cast<size_t>(frames), 0.0f);
        mInputPointers.push_back(channel.data());
    }
    for (auto& channel : mOutputs) {
        // Refilled for each block, so samples the plug-in leaves unwritten show up as outputFill
        // instead of old output.
        channel.assign(static_cast<size_t>(frames), mScript.outputFill);
        mOutputPointers.push_back(channel.data());
    }
    // Sent just before the block the events belong to. With none waiting the call is left out, so
    // the plug-in gets no empty list.
    if (!mNextEvents.empty()) {
        dispatch(effProcessEvents, 0, 0, mNextEvents.events());
    }
    {
        CallScope scope(*this, HostCall::Process);
        mEffect->processReplacing(mEffect, mInputPointers.data(), mOutputPointers.data(), frames);
    }
    // Counted after processing, so a time request made during the first block is answered for
    // block 0.
    ++mBlocks;
    // Dropped only now, as a plug-in may keep the event pointers until it has processed the block.
    mNextEvents = EventBlock();
}

void VstTestHost::processBlock(VstInt32 frames) { runBlock(frames); }

void VstTestHost::processOnAudioThread(int count, VstInt32 frames,
                                       const std::function<void(int, EventBlock&)>& beforeBlock) {
    platform::cf::RunWhileServingRunLoop([&] {
        {
            std::lock_guard<std::mutex> hold(mLock);
            // Set before the first block, so that callbacks on this thread are marked as audio
            // thread ones and get the realtime process level.
            mAudioThread = std::this_thread::get_id();
        }
        for (int block = 0; block < count; ++block) {
            if (beforeBlock) {
                // Runs before each block with its index and may add events, which go out with that
                // same block.
                beforeBlock(block, mNextEvents);
            }
            runBlock(frames);
        }
    });
    std::lock_guard<std::mutex> hold(mLock);
    // A default id matches no running thread, so later callbacks are not taken for audio thread
    // ones.
    mAudioThread = std::thread::id();
}

std::vector<HostRequest> VstTestHost::requests() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mRequests;
}

size_t VstTestHost::count(VstInt32 opcode) const {
    std::lock_guard<std::mutex> hold(mLock);
    return static_cast<size_t>(std::count_if(mRequests.begin(), mRequests.end(),
                                             [&](const HostRequest& r) { return r.opcode == opcode; }));
}

void VstTestHost::clearRequests() {
    std::lock_guard<std::mutex> hold(mLock);
    mRequests.clear();
}

// Time information for a transport that has played from sample 0 at a fixed tempo. Block 100 of
// 480 frames at 48000 Hz and 120 beats per minute gives samplePos 48000 and ppqPos 2.0.
VstTimeInfo playingTransport(int64_t block, VstInt32 frames, double sampleRate, double tempo) {
    VstTimeInfo info{};
    info.sampleRate = sampleRate;
    info.samplePos = double(block) * frames;
    info.tempo = tempo;
    info.ppqPos = info.samplePos / sampleRate * tempo / 60.0;
    // Only block 0 reports a change, the moment playback starts. Fields without a valid bit here
    // stay zero.
    info.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | (block == 0 ? kVstTransportChanged : 0);
    return info;
}

// Finds the host in three steps: the effect's user field, the host creating on this thread, then
// the one that created last. With none of them the answer is 0.
VstIntPtr VstTestHost::callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt) {
    VstTestHost* host = effect != nullptr ? static_cast<VstTestHost*>(effect->user) : nullptr;
    if (host == nullptr) {
        host = tCreatingHost != nullptr ? tCreatingHost : gLastHost.load();
    }
    return host != nullptr ? host->answer(effect, opcode, index, value, ptr, opt) : 0;
}

// Records the request first and then answers it, so opcodes the script knows nothing about appear
// in the log too.
VstIntPtr VstTestHost::answer(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt) {
    HostRequest request;
    request.opcode = opcode;
    request.index = index;
    request.value = value;
    request.opt = opt;
    request.hadEffect = effect != nullptr;
    if (opcode == audioMasterCanDo && ptr != nullptr) {
        // Copied into the request because the plug-in's text need not outlive the call.
        request.text = static_cast<const char*>(ptr);
    }
    bool audioThread;
    {
        // The lock covers only the bookkeeping. It is released before the script's functions run
        // below, so these may call requests() or count() without blocking on it.
        std::lock_guard<std::mutex> hold(mLock);
        audioThread = std::this_thread::get_id() == mAudioThread;
        request.onAudioThread = audioThread;
        if (const CallFrame* frame = InnermostCall(this)) {
            request.insideCall = frame->call;
            request.insideOpcode = frame->opcode;
        }
        if (opcode == audioMasterAutomate && index >= 0 && static_cast<size_t>(index) < mKnown.size()) {
            std::optional<float>& known = mKnown[static_cast<size_t>(index)];
            // Compares exactly with the last known value and then remembers the new one. With
            // nothing known, two reports of 0.25 give false, then true. An index outside the table
            // is never marked.
            request.repeatsKnownValue = known && *known == opt;
            known = opt;
        }
        mRequests.push_back(request);
    }
    // Writes at most 63 characters and the closing zero, as strncpy adds none when it cuts: a text
    // of 80 gets its zero at index 63, one of 5 at index 5. strncpy also pads short texts with
    // zeros, so the buffer must hold 64 bytes in any case.
    auto copyText = [&](const std::string& text) {
        if (ptr != nullptr) {
            std::strncpy(static_cast<char*>(ptr), text.c_str(), kVstMaxVendorStrLen - 1);
            static_cast<char*>(ptr)[std::min<size_t>(text.size(), kVstMaxVendorStrLen - 1)] = '\0';
        }
        return 1;
    };
    switch (opcode) {
    case audioMasterVersion:
        return mScript.version;
    case audioMasterGetTime: {
        if (!mScript.timeInfo) {
            return 0;
        }
        std::optional<VstTimeInfo> info = mScript.timeInfo(mBlocks);
        if (!info) {
            return 0;
        }
        // Kept in a member because the plug-in reads it after this returns. The next time request
        // overwrites it.
        mTimeInfo = *info;
        return reinterpret_cast<VstIntPtr>(&mTimeInfo);
    }
    case audioMasterGetSampleRate:
        return static_cast<VstIntPtr>(mScript.sampleRate);
    case audioMasterGetBlockSize:
        return mScript.blockSize;
    case audioMasterGetInputLatency:
        return mScript.inputLatency;
    case audioMasterGetOutputLatency:
        return mScript.outputLatency;
    case audioMasterGetCurrentProcessLevel:
        // A level set in the script wins, which lets a test pose as an offline bounce, say;
        // otherwise the calling thread decides.
        if (mScript.processLevel) {
            return *mScript.processLevel;
        }
        return audioThread ? kVstProcessLevelRealtime : kVstProcessLevelUser;
    case audioMasterGetVendorString:
        return copyText(mScript.vendor);
    case audioMasterGetProductString:
        return copyText(mScript.product);
    case audioMasterGetVendorVersion:
        return mScript.vendorVersion;
    case audioMasterGetLanguage:
        return mScript.language;
    case audioMasterCanDo: {
        auto it = mScript.canDo.find(request.text);
        return it != mScript.canDo.end() ? it->second : 0;
    }
    case audioMasterVendorSpecific: {
        // The hook is asked first, and an empty result falls through to the table keyed by index
        // and value, with 0 for a pair not listed.
        if (mScript.vendorSpecificHook) {
            if (std::optional<VstIntPtr> result = mScript.vendorSpecificHook(index, value, ptr)) {
                return *result;
            }
        }
        auto it = mScript.vendorSpecific.find({index, value});
        return it != mScript.vendorSpecific.end() ? it->second : 0;
    }
    // Accepted with 1 but not carried out: no window is resized and no display refreshed, and the
    // request is only logged.
    case audioMasterIOChanged:
    case audioMasterUpdateDisplay:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
    case audioMasterAutomate:
    case audioMasterSizeWindow:
        return 1;
    default:
        return 0;
    }
}

}  // namespace vst2test
