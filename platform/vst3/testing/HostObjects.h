#pragma once
// The host's side of the VST 3 interface for tests: a named host context, a
// recording component handler (optionally a unit handler too), a memory
// stream, a recording plug frame, and builders of a block's parameter
// changes, events and audio buses.
#include "platform/vst3/FObject.h"
#include "platform/vst3/IAudioProcessor.h"
#include "platform/vst3/IComponent.h"
#include "platform/vst3/IEditController.h"
#include "platform/vst3/IPlugView.h"
#include "platform/vst3/IUnitInfo.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vst3test {

using namespace Steinberg;
using namespace Steinberg::Vst;

// A Linux host's run loop: keeps the timers registered with it, which the
// test fires as the host's main thread would. Its timers tick no more often
// than every `shortestMs` milliseconds: a shorter interval is refused
// (kInvalidArgument), as a host with a coarser timer refuses one.
class HostRunLoop : public FObject, public Linux::IRunLoop {
public:
    explicit HostRunLoop(Linux::TimerInterval shortestMs = 1) : mShortestMs(shortestMs) {}
    struct Timer {
        Linux::ITimerHandler* handler;
        Linux::TimerInterval milliseconds;
    };
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }
    tresult registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override { return kResultFalse; }
    tresult unregisterEventHandler(Linux::IEventHandler*) override { return kResultFalse; }
    tresult registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override;
    tresult unregisterTimer(Linux::ITimerHandler* handler) override;

    const std::vector<Timer>& timers() const { return mTimers; }
    // Calls every registered timer once.
    void fireTimers();

private:
    ~HostRunLoop() override;
    Linux::TimerInterval mShortestMs;
    std::vector<Timer> mTimers;  // each handler held with a reference
};

// The context a host hands to initialize, answering IHostApplication, and
// the run loop when one is offered.
class HostApplication : public FObject, public IHostApplication {
public:
    explicit HostApplication(std::string name) : mName(std::move(name)) {}
    ~HostApplication() override;
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }
    tresult getName(String128 name) override;
    tresult createInstance(TUID, TUID, void** obj) override;
    // The run loop the context answers from now on (held with a reference).
    void offerRunLoop(HostRunLoop* runLoop);

private:
    std::string mName;
    HostRunLoop* mRunLoop = nullptr;
};

// One call the plug-in made on the component handler.
struct HandlerCall {
    enum Kind { kBeginEdit, kPerformEdit, kEndEdit, kRestart, kUnitSelection, kProgramListChange } kind;
    int64 id = 0;  // parameter or unit ID, restart flags
    double value = 0.0;
    bool operator==(const HandlerCall&) const = default;
};

class RecordingComponentHandler : public FObject, public IComponentHandler, public IUnitHandler {
public:
    // withUnitHandler false: the handler does not answer IUnitHandler.
    explicit RecordingComponentHandler(bool withUnitHandler = true) : mUnitHandler(withUnitHandler) {}
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    tresult beginEdit(ParamID id) override { return record({HandlerCall::kBeginEdit, id}); }
    tresult performEdit(ParamID id, ParamValue value) override { return record({HandlerCall::kPerformEdit, id, value}); }
    tresult endEdit(ParamID id) override { return record({HandlerCall::kEndEdit, id}); }
    // Refused from inside a host call on the host's thread (see below).
    tresult restartComponent(int32 flags) override;
    tresult notifyUnitSelection(UnitID unit) override { return record({HandlerCall::kUnitSelection, unit}); }
    tresult notifyProgramListChange(ProgramListID list, int32) override
    {
        return record({HandlerCall::kProgramListChange, list});
    }

    std::vector<HandlerCall> calls() const;
    std::vector<HandlerCall> callsOf(HandlerCall::Kind kind) const;
    void clear();

    // The host's lock: a host holds it while it moves the plug-in's state
    // (a preset loaded or saved: setState, getState) and takes it again to
    // handle a restart. A restart the plug-in asks for from inside such a
    // call, on that thread, would deadlock that host: it is refused
    // (kResultFalse) and kept in refused() instead.
    void enterHostCall();
    void leaveHostCall();
    std::vector<HandlerCall> refused() const;
    // Every call the plug-in made on this handler inside one of the host's
    // calls, on that call's thread (refused restarts included): what a
    // careful host flags.
    std::vector<HandlerCall> callsInsideHostCalls() const;
    // What the host does with each call it accepts.
    std::function<void(const HandlerCall&)> onAccepted;

private:
    tresult record(HandlerCall call);
    bool mUnitHandler;
    mutable std::mutex mLock;
    std::vector<HandlerCall> mCalls;
    std::vector<HandlerCall> mRefused;
    std::vector<HandlerCall> mInside;
    int mHostCallDepth = 0;
    std::thread::id mHostCallThread;
};

// A growable byte stream; reads fail after failReads is set.
class MemoryStream : public FObject, public IBStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8> bytes) : mBytes(std::move(bytes)) {}
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult seek(int64 pos, int32 mode, int64* result) override;
    tresult tell(int64* pos) override;

    const std::vector<uint8>& bytes() const { return mBytes; }
    void rewind() { mPosition = 0; }
    bool failReads = false;
    int reads = 0;  // read calls made

private:
    std::vector<uint8> mBytes;
    size_t mPosition = 0;
};

class RecordingPlugFrame : public FObject, public IPlugFrame {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }
    tresult resizeView(IPlugView* view, ViewRect* newSize) override;
    std::vector<ViewRect> resizes;
    // Answered as the frame's run loop when set (not owned).
    HostRunLoop* runLoop = nullptr;
};

class ParamValueQueue : public FObject, public IParamValueQueue {
public:
    explicit ParamValueQueue(ParamID id) : mId(id) {}
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }
    ParamID getParameterId() override { return mId; }
    int32 getPointCount() override { return int32(mPoints.size()); }
    tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

private:
    ParamID mId;
    std::vector<std::pair<int32, ParamValue>> mPoints;
};

// A block's parameter changes; add points with add(id, offset, value).
class ParameterChanges : public FObject, public IParameterChanges {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }
    int32 getParameterCount() override { return int32(mQueues.size()); }
    IParamValueQueue* getParameterData(int32 index) override;
    IParamValueQueue* addParameterData(const ParamID& id, int32& index) override;

    ParameterChanges& add(ParamID id, int32 sampleOffset, ParamValue value);
    void clear() { mQueues.clear(); }

private:
    std::deque<ParamValueQueue> mQueues;
};

// A block's input events, with builders for each kind.
class EventList : public FObject, public IEventList {
public:
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }
    int32 getEventCount() override { return int32(mEvents.size()); }
    tresult getEvent(int32 index, Event& e) override;
    tresult addEvent(Event& e) override;

    EventList& noteOn(int16 channel, int16 pitch, float velocity, int32 offset, uint16 flags = 0, float tuning = 0,
                      int32 length = 0);
    EventList& noteOff(int16 channel, int16 pitch, float velocity, int32 offset);
    EventList& polyPressure(int16 channel, int16 pitch, float pressure, int32 offset);
    EventList& sysEx(std::vector<uint8> bytes, int32 offset);
    EventList& legacyController(uint8 controller, int8 channel, int8 value, int8 value2, int32 offset);
    void clear();

private:
    std::vector<Event> mEvents;
    std::deque<std::vector<uint8>> mData;
};

// Host audio buffers: busChannels[b] channels for bus b, frames each. In
// 64-bit samples a channel's storage holds twice the floats, seen by the
// plug-in as doubles (`channel` still gives its floats).
class AudioBuses {
public:
    void shape(const std::vector<int32>& busChannels, int32 frames, int32 sampleSize = kSample32);
    int32 count() const { return int32(mBuffers.size()); }
    AudioBusBuffers* buffers() { return mBuffers.empty() ? nullptr : mBuffers.data(); }
    std::vector<float>& channel(int32 bus, int32 ch) { return mSamples.at(size_t(bus)).at(size_t(ch)); }
    // Largest absolute sample of a bus.
    float peak(int32 bus) const;

private:
    std::vector<std::vector<std::vector<float>>> mSamples;
    std::vector<std::vector<float*>> mPointers;
    std::vector<AudioBusBuffers> mBuffers;
};

} // namespace vst3test
