/*
 * Plays the host for a plug-in file: loads it, drives its entry point and records what it reports
 * back. Load must come first, then NewPlugIn, then CreateProcess, whose number the later methods
 * take. Most methods pack their arguments into an SRtasCall and send it through Call, which notes
 * the running selector on the current thread. The static callbacks use that note to record inside
 * which host call a report arrived. Audio buffers belong to this object and are kept by process
 * number.
 */
#include "platform/rtas/testing/RtasTestHost.h"

#include "platform/carbon/CarbonEvents.h"
#include "platform/cocoa/ModalWindows.h"
#include "platform/system/FileRoot.h"
#include "platform/system/HostClock.h"
#include "platform/system/Thread.h"

#include <dlfcn.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace rtastest {

namespace {
constexpr int32_t kCapacity = 8192;
typedef OSStatus (*InitProc)();
typedef OSStatus (*NewPlugInProc)(const SRtasHostContext*);
typedef void (*CloseProc)();
} // namespace

CRtasTestHost::CRtasTestHost(int32_t midiVersion) : mMidiVersion(midiVersion)
{
    // The context carries this object's address, which the callbacks cast back, so the object must
    // not move while the plug-in can still call it.
    mContext = SRtasHostContext{this, GetMidi, ReleaseMidi, ControlChanged, ControlTouched, MessagePosted};
}

CRtasTestHost::~CRtasTestHost()
{
    // Teardown runs from the inside out: processes, then the group, then the file handle, and the
    // windows last, so that they outlive the processes that may hold their ports. The deletions go
    // to mEntry directly, so reports made during them are not attributed to kRtasDeleteProcess.
    if (mEntry) {
        for (auto& [number, buffers] : mBuffers) {
            SRtasCall call;
            call.process = number;
            mEntry(kRtasDeleteProcess, &call);
        }
    }
    if (mHandle) {
        // Only a group that was successfully created is closed.
        if (mCreated)
            if (auto close = reinterpret_cast<CloseProc>(dlsym(mHandle, "CloseMachOPlugIn")))
                close();
        dlclose(mHandle);
    }
    for (WindowRef window : mWindows)
        (void)ReleaseWindow(window); // ours: nothing left to undo if refused
}

bool CRtasTestHost::Load(const std::string& bundleName, const std::string& fileName)
{
    const std::string path =
        platform::fs::Host(std::string(kRtasPlugInFolder) + "/" + bundleName + "/Contents/MacOS/" + fileName);
    // With RTLD_NOLOAD, dlopen yields a handle only if the file is already in the process. That
    // handle adds a reference, which is given back at once.
    if (void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD))
        dlclose(loaded);
    else
        mFreshLoad = true;
    // Each plug-in file keeps its own symbols, as the host loads them; a
    // loaded file stays in the process (what it keeps for the process's life
    // stays reachable).
    mHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!mHandle) {
        const char* reason = dlerror();
        mError = reason ? reason : "dlopen failed";
        return false;
    }
    auto init = reinterpret_cast<InitProc>(dlsym(mHandle, "InitMachOLibrary"));
    // The symbol is a variable holding the entry point's address, not the function itself, so both
    // the symbol and its content must be non-null.
    auto descriptor = static_cast<PlugInSelectorEntryProc*>(dlsym(mHandle, "_PI_GetRoutineDescriptor"));
    if (!init || !descriptor || !*descriptor) {
        mError = "the file lacks InitMachOLibrary or _PI_GetRoutineDescriptor";
        return false;
    }
    // The library is initialized before mEntry is set, so no selector can reach it earlier through
    // Call.
    init();
    mEntry = *descriptor;
    return true;
}

bool CRtasTestHost::HasSymbol(const char* name) const { return mHandle && dlsym(mHandle, name) != nullptr; }

int16_t CRtasTestHost::NewPlugIn()
{
    auto create = mHandle ? reinterpret_cast<NewPlugInProc>(dlsym(mHandle, "NewMachOPlugIn")) : nullptr;
    if (!create)
        return int16_t(kRtasNoGroupErr);
    const auto status = int16_t(create(&mContext));
    // Remembered for the destructor, which closes the group only after status 0.
    mCreated = status == 0;
    return status;
}

namespace {
// The host's calls in progress on this thread, innermost first.
struct CallFrame {
    // Frames live on the stack of Call and are linked through outer, so nested calls, even of
    // several hosts, form one chain per thread.
    const CRtasTestHost* host;
    int32_t selector;
    CallFrame* outer;
};
thread_local CallFrame* tCalls = nullptr;

int32_t InsideSelector(const CRtasTestHost* host)
{
    // The first match is the innermost call of this host. The result is 0 when the report comes
    // from outside its calls.
    for (const CallFrame* frame = tCalls; frame; frame = frame->outer)
        if (frame->host == host)
            return frame->selector;
    return 0;
}
} // namespace

ComponentResult CRtasTestHost::Call(int32_t selector, SRtasCall& call)
{
    if (!mEntry)
        return kRtasNoGroupErr;
    // Idle gets no frame and no window count, so a report made during it is recorded as 0, or as
    // the enclosing call's selector if there is one.
    if (selector == kRtasIdle)
        return mEntry(selector, &call);
    // The counter only gives a running total, so the difference across the call tells how many
    // windows it opened: 3 before and 5 after record the selector twice. Windows of a nested call
    // count for the outer call as well.
    const uint64_t windowsBefore = platform::cocoa::ModalWindowsOpenedOnThisThread();
    CallFrame frame{this, selector, tCalls};
    tCalls = &frame;
    const ComponentResult result = mEntry(selector, &call);
    // The frame must be unlinked before it goes out of scope, or tCalls would point into a dead
    // stack frame.
    tCalls = frame.outer;
    for (uint64_t n = platform::cocoa::ModalWindowsOpenedOnThisThread() - windowsBefore; n > 0; --n)
        modalWindowsInside.push_back(selector);
    return result;
}

// Fills in the common fields; callers set id, number, size or the audio pointers afterwards where
// a selector needs them.
SRtasCall CRtasTestHost::Of(int32_t process, int32_t index, int32_t value, void* data)
{
    SRtasCall call;
    call.process = process;
    call.index = index;
    call.value = value;
    call.data = data;
    return call;
}

SRtasGroupInfo CRtasTestHost::GroupInfo()
{
    SRtasGroupInfo info{};
    SRtasCall call;
    call.data = &info;
    Call(kRtasGetGroupInfo, call);
    return info;
}

std::vector<SRtasEffectTypeInfo> CRtasTestHost::EffectTypes()
{
    SRtasCall count;
    std::vector<SRtasEffectTypeInfo> types;
    if (Call(kRtasCountEffectTypes, count) != kRtasNoErr)
        return types;
    // Types are numbered from 0. One that cannot be read is left out, so a position in the result
    // equals the type index only if every query succeeds.
    for (int32_t i = 0; i < count.value; ++i) {
        SRtasEffectTypeInfo info{};
        SRtasCall call;
        call.index = i;
        call.data = &info;
        if (Call(kRtasGetEffectType, call) == kRtasNoErr)
            types.push_back(info);
    }
    return types;
}

// Returns the number the library wrote into the call, or 0 on failure.
int32_t CRtasTestHost::CreateProcess(int32_t typeIndex, double sampleRate, int32_t blockSize)
{
    SRtasCall call;
    call.index = typeIndex;
    call.number = sampleRate;
    call.value = blockSize;
    if (Call(kRtasNewProcess, call) != kRtasNoErr)
        return 0;
    const SRtasProcessIO io = IO(call.process);
    ProcessBuffers& buffers = mBuffers[call.process];
    buffers.inputs.assign(size_t(io.inputs), std::vector<float>(kCapacity, 0.0f));
    // Main outputs come first and the stems' channels after them: with 2 main and 3 auxiliary
    // channels there are 5 buffers, and the first stem starts at channel 2.
    buffers.outputs.assign(size_t(io.outputs + io.auxOutputs), std::vector<float>(kCapacity, 0.0f));
    // Pointers are collected only after all buffers exist. They stay valid as long as no buffer is
    // resized, so users of Input and Output may change samples but not the length.
    for (auto& input : buffers.inputs)
        buffers.inputPointers.push_back(input.data());
    for (auto& output : buffers.outputs)
        buffers.outputPointers.push_back(output.data());
    return call.process;
}

void CRtasTestHost::DeleteProcess(int32_t process)
{
    SRtasCall call = Of(process);
    Call(kRtasDeleteProcess, call);
    // Erased after the library has let go of the process. This also keeps the destructor from
    // deleting it a second time.
    mBuffers.erase(process);
}

SRtasProcessIO CRtasTestHost::IO(int32_t process)
{
    // Zeroed first, so a failed query reads as no channels and CreateProcess then makes no
    // buffers.
    SRtasProcessIO io{};
    SRtasCall call = Of(process, 0, 0, &io);
    Call(kRtasGetIO, call);
    return io;
}

int32_t CRtasTestHost::ControlCount(int32_t process)
{
    SRtasCall call = Of(process);
    Call(kRtasCountControls, call);
    return call.value;
}

SRtasControlInfo CRtasTestHost::ControlInfo(int32_t process, int32_t index)
{
    SRtasControlInfo info{};
    SRtasCall call = Of(process, index, 0, &info);
    Call(kRtasGetControlInfo, call);
    return info;
}

ComponentResult CRtasTestHost::SetControl(int32_t process, int32_t index, int32_t value)
{
    SRtasCall call = Of(process, index, value);
    return Call(kRtasSetControlValue, call);
}

int32_t CRtasTestHost::Control(int32_t process, int32_t index)
{
    SRtasCall call = Of(process, index);
    Call(kRtasGetControlValue, call);
    return call.value;
}

std::string CRtasTestHost::ValueString(int32_t process, int32_t index, int32_t value, int32_t size)
{
    // At least one byte is allocated, even for size 0, while the call still carries the requested
    // size. The strnlen below stops at the buffer's end if the text has no terminator.
    std::vector<char> text(size_t(std::max(size, 1)), '\0');
    SRtasCall call = Of(process, index, value, text.data());
    call.size = size;
    Call(kRtasGetValueString, call);
    return std::string(text.data(), strnlen(text.data(), text.size()));
}

SRtasStemInfo CRtasTestHost::Stem(int32_t process, int32_t index)
{
    SRtasStemInfo info{};
    SRtasCall call = Of(process, index, 0, &info);
    Call(kRtasGetStem, call);
    return info;
}

int32_t CRtasTestHost::Latency(int32_t process)
{
    // The value starts at -1, so a call that writes nothing is told apart from a latency of 0.
    SRtasCall call = Of(process, 0, -1);
    Call(kRtasGetLatency, call);
    return call.value;
}

void CRtasTestHost::SetBlockSize(int32_t process, int32_t size)
{
    SRtasCall call = Of(process, 0, size);
    Call(kRtasSetBlockSize, call);
}

void CRtasTestHost::SetSampleRate(int32_t process, double rate)
{
    SRtasCall call = Of(process);
    call.number = rate;
    Call(kRtasSetSampleRate, call);
}

// Read by the audio thread too: only processes made by CreateProcess.
CRtasTestHost::ProcessBuffers& CRtasTestHost::Buffers(int32_t process) { return mBuffers.at(process); }

std::vector<float>& CRtasTestHost::Input(int32_t process, int32_t channel)
{
    // Both lookups are checked: an unknown process or channel throws std::out_of_range. The
    // process lookup also never inserts, which keeps the map unchanged while the audio thread
    // reads it.
    return Buffers(process).inputs.at(size_t(channel));
}

std::vector<float>& CRtasTestHost::Output(int32_t process, int32_t channel)
{
    return Buffers(process).outputs.at(size_t(channel));
}

void CRtasTestHost::OmitOutput(int32_t process, int32_t channel)
{
    // Only the pointer passed to the plug-in becomes null. The buffer remains and is still
    // refilled before each render, so Output keeps working.
    Buffers(process).outputPointers.at(size_t(channel)) = nullptr;
}

void CRtasTestHost::OmitInput(int32_t process, int32_t channel)
{
    Buffers(process).inputPointers.at(size_t(channel)) = nullptr;
}

void CRtasTestHost::PrepareOutputs(ProcessBuffers& buffers, int32_t frames)
{
    // Presetting the samples to mOutputFill lets a test see which ones the plug-in did not write.
    // Samples beyond the block keep their earlier content, and frames must not be negative.
    for (auto& output : buffers.outputs)
        std::fill(output.begin(), output.begin() + std::min(frames, kCapacity), mOutputFill);
}

void CRtasTestHost::Render(int32_t process, int32_t frames)
{
    ProcessBuffers& buffers = Buffers(process);
    PrepareOutputs(buffers, frames);
    // The block is cut to the buffer length, so a request for 10000 frames renders 8192.
    SRtasCall call = Of(process, 0, std::min(frames, kCapacity));
    call.inputs = buffers.inputPointers.data();
    call.outputs = buffers.outputPointers.data();
    Call(kRtasRender, call);
}

void CRtasTestHost::RenderOnAudioThread(int32_t process, int32_t blocks, int32_t frames,
                                        const std::function<void()>& mainWork)
{
    // The main work runs on the calling thread while the blocks render. It must not create or
    // delete processes, since the audio thread looks up mBuffers for each block. The join is
    // required because the lambda refers to this call's parameters.
    platform::Thread audio([&] {
        for (int32_t i = 0; i < blocks; ++i)
            Render(process, frames);
    });
    if (mainWork)
        mainWork();
    audio.join();
}

void CRtasTestHost::Tick(double seconds)
{
    // Time passes in steps of 10 ms, rounded to the nearest: 0.25 seconds make 25 steps, and 0.004
    // seconds make none, leaving just the idle call.
    const auto steps = int64_t(std::llround(seconds * 100.0));
    for (int64_t i = 0; i < steps; ++i) {
        // A custom clock replaces both the advance and the event loop run for the step.
        if (mRunClock) {
            mRunClock(10);
            continue;
        }
        platform::clock::Advance(10 * platform::clock::kNsPerMs);
        (void)RunCurrentEventLoop(kEventDurationNoWait); // a pump: no event within the time is the usual answer
    }
    // Idle comes once, after all the steps, not once per step.
    Idle();
}

void CRtasTestHost::Idle()
{
    SRtasCall call;
    Call(kRtasIdle, call);
}

int32_t CRtasTestHost::ChunkSize(int32_t process, OSType id)
{
    SRtasCall call = Of(process);
    call.id = id;
    return Call(kRtasGetChunkSize, call) == kRtasNoErr ? call.value : -1;
}

std::vector<uint8_t> CRtasTestHost::GetChunk(int32_t process, OSType id, ComponentResult* status)
{
    const int32_t size = ChunkSize(process, id);
    // The fill byte makes bytes the plug-in left unwritten stand out from zeros. A failed size
    // query gives -1 and therefore an empty buffer.
    std::vector<uint8_t> chunk(size_t(std::max(size, 0)), 0xEE);
    SRtasCall call = Of(process, 0, 0, chunk.data());
    call.id = id;
    // A chunk smaller than its header is refused here without asking the plug-in for it.
    const ComponentResult result = size >= kFicPlugInChunkHeaderSize ? Call(kRtasGetChunk, call) : kRtasBadArgumentErr;
    if (status)
        *status = result;
    if (result != kRtasNoErr)
        chunk.clear();
    return chunk;
}

// The chunk is taken by value because the call needs a writable pointer; whatever the plug-in
// changes stays in this copy.
ComponentResult CRtasTestHost::SetChunk(int32_t process, OSType id, std::vector<uint8_t> chunk)
{
    SRtasCall call = Of(process, 0, 0, chunk.data());
    call.id = id;
    return Call(kRtasSetChunk, call);
}

ComponentResult CRtasTestHost::CompareActiveChunk(int32_t process, std::vector<uint8_t> chunk)
{
    SRtasCall call = Of(process, 0, 0, chunk.data());
    return Call(kRtasCompareActiveChunk, call);
}

std::string CRtasTestHost::ChunkName(int32_t process, OSType id)
{
    // The first byte is the length: 3, A, b, c gives "Abc". The length is capped at 31, the room
    // left in the array after that byte.
    char name[32] = {};
    SRtasCall call = Of(process, 0, 0, name);
    call.id = id;
    if (Call(kRtasGetChunkName, call) != kRtasNoErr)
        return {};
    // A length-prefixed name.
    return std::string(name + 1, size_t(std::min<uint8_t>(uint8_t(name[0]), 31)));
}

int32_t CRtasTestHost::NumChunks(int32_t process)
{
    SRtasCall call = Of(process);
    Call(kRtasCountChunks, call);
    return call.value;
}

OSType CRtasTestHost::ChunkID(int32_t process, int32_t index)
{
    SRtasCall call = Of(process, index);
    Call(kRtasGetChunkID, call);
    return call.id;
}

WindowRef CRtasTestHost::NewWindow(const Rect& bounds)
{
    WindowRef window = nullptr;
    if (CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window) != noErr)
        return nullptr;
    // The window stays owned by this object and is released in the destructor.
    mWindows.push_back(window);
    return window;
}

ComponentResult CRtasTestHost::SetViewPort(int32_t process, WindowRef window)
{
    // A null window passes a null port, which takes the view's port away.
    SRtasCall call = Of(process, 0, 0, window ? GetWindowPort(window) : nullptr);
    return Call(kRtasSetViewPort, call);
}

Rect CRtasTestHost::ViewRect(int32_t process)
{
    // The -1 values show that nothing was written, as opposed to the empty rectangle of zeros a
    // process without a view returns.
    Rect rect{-1, -1, -1, -1};
    SRtasCall call = Of(process, 0, 0, &rect);
    Call(kRtasGetViewRect, call);
    return rect;
}

CHostMidiInterface* CRtasTestHost::GetMidi(void* host, int32_t version)
{
    auto* self = static_cast<CRtasTestHost*>(host);
    // Versions from 1 up to the one given at construction are served, so a host made with 0 offers
    // no MIDI at all.
    return version >= 1 && version <= self->mMidiVersion ? &self->mMidi : nullptr;
}

// Every request gets the same member object, so there is nothing to free.
void CRtasTestHost::ReleaseMidi(void*, CHostMidiInterface*) {}

void CRtasTestHost::ControlChanged(void* host, int32_t process, int32_t index, int32_t value)
{
    auto* self = static_cast<CRtasTestHost*>(host);
    // Recorded before the handler runs, so changes the handler causes are listed after the one it
    // answers. The handler gets a copy, because a reference into the vector would dangle once a
    // nested report makes it grow.
    self->controlChanges.push_back({process, index, value, InsideSelector(self)});
    if (self->onControlChanged) {
        const ControlReport report = self->controlChanges.back();  // the answer may record more
        self->onControlChanged(report);
    }
}

void CRtasTestHost::ControlTouched(void* host, int32_t process, int32_t index, int32_t touched)
{
    auto* self = static_cast<CRtasTestHost*>(host);
    self->touches.push_back({process, index, touched, InsideSelector(self)});
}

void CRtasTestHost::MessagePosted(void* host, int32_t, const void* record, int32_t size)
{
    auto* self = static_cast<CRtasTestHost*>(host);
    const auto* bytes = static_cast<const uint8_t*>(record);
    // The bytes are copied, since the sender frees its record after delivery. Both vectors grow
    // together, so the same index gives a message and the selector it arrived in.
    self->messages.emplace_back(bytes, bytes + size);
    self->messagesInside.push_back(InsideSelector(self));
}

} // namespace rtastest
