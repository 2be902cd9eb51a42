/*
 * Plays the host in memory: these objects take a plug-in's calls, keep what they were given, and
 * let a test read it back or feed it in. Each queryInterface tries the interfaces its object
 * offers and leaves the rest, null obj included, to FObject. Parameter changes, events and audio
 * buses hand out pointers into their own containers, so clearing or reshaping them ends those
 * pointers. The component handler guards its lists with a mutex; the other objects' containers
 * have no lock.
 */
#include "platform/vst3/testing/HostObjects.h"
#include "platform/system/testing/SetupStep.h"

#include "platform/vst3/VstStrings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vst3test {

tresult HostRunLoop::queryInterface(const TUID iid, void** obj)
{
    if (obj && answerInterface<Linux::IRunLoop>(iid, this, obj))
        return kResultOk;
    return FObject::queryInterface(iid, obj);
}

HostRunLoop::~HostRunLoop()
{
    for (const Timer& timer : mTimers)
        timer.handler->release();
}

tresult HostRunLoop::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    if (!handler || milliseconds == 0 || milliseconds < mShortestMs)
        return kInvalidArgument;
    handler->addRef();
    mTimers.push_back({handler, milliseconds});
    return kResultOk;
}

// A handler registered twice has two entries, each with its own reference; this removes the first
// only.
tresult HostRunLoop::unregisterTimer(Linux::ITimerHandler* handler)
{
    const auto found =
        std::find_if(mTimers.begin(), mTimers.end(), [&](const Timer& timer) { return timer.handler == handler; });
    if (found == mTimers.end())
        return kInvalidArgument;
    // The entry goes before the release, which may destroy the handler, so code run from there
    // finds the list already updated.
    mTimers.erase(found);
    handler->release();
    return kResultOk;
}

void HostRunLoop::fireTimers()
{
    // Walks a copy, because onTimer may register or unregister timers and so change the list; a
    // timer added during this round first fires in the next.
    const std::vector<Timer> timers = mTimers;
    for (const Timer& timer : timers)
        timer.handler->onTimer();
}

HostApplication::~HostApplication()
{
    if (mRunLoop)
        mRunLoop->release();
}

void HostApplication::offerRunLoop(HostRunLoop* runLoop)
{
    // Takes the new reference before dropping the old one, so offering the loop already held
    // cannot bring its count to zero in between; null withdraws the loop.
    if (runLoop)
        runLoop->addRef();
    if (mRunLoop)
        mRunLoop->release();
    mRunLoop = runLoop;
}

tresult HostApplication::queryInterface(const TUID iid, void** obj)
{
    if (obj && answerInterface<IHostApplication>(iid, this, obj))
        return kResultOk;
    if (obj && mRunLoop && answerInterface<Linux::IRunLoop>(iid, mRunLoop, obj))
        return kResultOk;
    return FObject::queryInterface(iid, obj);
}

tresult HostApplication::getName(String128 name)
{
    toUtf16(mName, name);
    return kResultOk;
}

tresult HostApplication::createInstance(TUID, TUID, void** obj)
{
    if (obj)
        *obj = nullptr;
    return kNotImplemented;
}

tresult RecordingComponentHandler::queryInterface(const TUID iid, void** obj)
{
    if (obj && (answerInterface<IComponentHandler>(iid, this, obj) ||
                (mUnitHandler && answerInterface<IUnitHandler>(iid, this, obj))))
        return kResultOk;
    return FObject::queryInterface(iid, obj);
}

tresult RecordingComponentHandler::record(HandlerCall call)
{
    {
        std::lock_guard lock(mLock);
        mCalls.push_back(call);
        if (mHostCallDepth > 0 && mHostCallThread == std::this_thread::get_id())
            mInside.push_back(call);
    }
    // Runs after the lock is released: mLock is not recursive, and the callback may read calls()
    // or lead the plug-in to call this handler again.
    if (onAccepted)
        onAccepted(call);
    return kResultOk;
}

tresult RecordingComponentHandler::restartComponent(int32 flags)
{
    const HandlerCall call{HandlerCall::kRestart, flags};
    {
        // This scope must end before record, which locks mLock itself. A refused restart goes to
        // mRefused and mInside but not to mCalls, and onAccepted does not hear of it.
        std::lock_guard lock(mLock);
        if (mHostCallDepth > 0 && mHostCallThread == std::this_thread::get_id()) {
            mRefused.push_back(call);
            mInside.push_back(call);
            return kResultFalse;
        }
    }
    return record(call);
}

void RecordingComponentHandler::enterHostCall()
{
    std::lock_guard lock(mLock);
    // The outermost call sets the thread. Calls nest by count: after two enters and one leave the
    // depth is 1, and restarts on that thread are still refused.
    if (mHostCallDepth++ == 0)
        mHostCallThread = std::this_thread::get_id();
}

void RecordingComponentHandler::leaveHostCall()
{
    std::lock_guard lock(mLock);
    if (mHostCallDepth > 0)
        --mHostCallDepth;
}

std::vector<HandlerCall> RecordingComponentHandler::callsInsideHostCalls() const
{
    std::lock_guard lock(mLock);
    return mInside;
}

std::vector<HandlerCall> RecordingComponentHandler::refused() const
{
    std::lock_guard lock(mLock);
    return mRefused;
}

std::vector<HandlerCall> RecordingComponentHandler::calls() const
{
    std::lock_guard lock(mLock);
    return mCalls;
}

std::vector<HandlerCall> RecordingComponentHandler::callsOf(HandlerCall::Kind kind) const
{
    std::vector<HandlerCall> out;
    for (const HandlerCall& call : calls())
        if (call.kind == kind)
            out.push_back(call);
    return out;
}

// Forgets the logs but not the host call depth or thread, so a clear between enter and leave keeps
// restarts refused.
void RecordingComponentHandler::clear()
{
    std::lock_guard lock(mLock);
    mCalls.clear();
    mRefused.clear();
    mInside.clear();
}

tresult MemoryStream::queryInterface(const TUID iid, void** obj)
{
    if (obj && answerInterface<IBStream>(iid, this, obj))
        return kResultOk;
    return FObject::queryInterface(iid, obj);
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    ++reads;
    if (numBytesRead)
        *numBytesRead = 0;
    if (failReads || numBytes < 0 || (!buffer && numBytes > 0))
        return kResultFalse;
    // A short read still succeeds: with 10 bytes, position 8 and 4 asked, n is 2. The inner min
    // turns a position past the end into 0 bytes left instead of an unsigned wrap.
    const size_t n = std::min(size_t(numBytes), mBytes.size() - std::min(mPosition, mBytes.size()));
    if (n)
        std::memcpy(buffer, mBytes.data() + mPosition, n);
    mPosition += n;
    if (numBytesRead)
        *numBytesRead = int32(n);
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytesWritten)
        *numBytesWritten = 0;
    if (numBytes < 0 || (!buffer && numBytes > 0))
        return kInvalidArgument;
    // Overwrites in place and grows when needed. After a seek past the end the gap is zero-filled:
    // 4 bytes, position 6 and 2 written give 8 bytes, with bytes 4 and 5 zero.
    if (mBytes.size() < mPosition + size_t(numBytes))
        mBytes.resize(mPosition + size_t(numBytes));
    if (numBytes)
        std::memcpy(mBytes.data() + mPosition, buffer, size_t(numBytes));
    mPosition += size_t(numBytes);
    if (numBytesWritten)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    // An unknown mode also gets the end as base here, but the next check refuses it. A position
    // past the end is allowed; kIBSeekEnd with pos -4 on 10 bytes gives 6.
    int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? int64(mPosition) : int64(mBytes.size());
    if (mode < kIBSeekSet || mode > kIBSeekEnd || base + pos < 0)
        return kInvalidArgument;
    mPosition = size_t(base + pos);
    if (result)
        *result = int64(mPosition);
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos)
{
    if (!pos)
        return kInvalidArgument;
    *pos = int64(mPosition);
    return kResultOk;
}

tresult RecordingPlugFrame::queryInterface(const TUID iid, void** obj)
{
    if (obj && answerInterface<IPlugFrame>(iid, this, obj))
        return kResultOk;
    if (obj && runLoop && answerInterface<Linux::IRunLoop>(iid, runLoop, obj))
        return kResultOk;
    return FObject::queryInterface(iid, obj);
}

tresult RecordingPlugFrame::resizeView(IPlugView* view, ViewRect* newSize)
{
    if (!view || !newSize)
        return kInvalidArgument;
    resizes.push_back(*newSize);
    return kResultOk;
}

tresult ParamValueQueue::queryInterface(const TUID iid, void** obj)
{
    if (obj && answerInterface<IParamValueQueue>(iid, this, obj))
        return kResultOk;
    return FObject::queryInterface(iid, obj);
}

tresult ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || index >= getPointCount())
        return kInvalidArgument;
    sampleOffset = mPoints[size_t(index)].first;
    value = mPoints[size_t(index)].second;
    return kResultOk;
}

tresult ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    // Points stay in the order added, not sorted by offset; the index is the count before the
    // append.
    index = getPointCount();
    mPoints.emplace_back(sampleOffset, value);
    return kResultOk;
}

tresult ParameterChanges::queryInterface(const TUID iid, void** obj)
{
    if (obj && answerInterface<IParameterChanges>(iid, this, obj))
        return kResultOk;
    return FObject::queryInterface(iid, obj);
}

IParamValueQueue* ParameterChanges::getParameterData(int32 index)
{
    if (index < 0 || index >= getParameterCount())
        return nullptr;
    // Points into the deque with no reference added; it holds until clear().
    return &mQueues[size_t(index)];
}

// Keeps one queue per parameter: an ID already present gets its existing queue back. A new one
// goes at the deque's end, which leaves pointers to earlier queues valid.
IParamValueQueue* ParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    for (size_t i = 0; i < mQueues.size(); ++i)
        if (mQueues[i].getParameterId() == id) {
            index = int32(i);
            return &mQueues[i];
        }
    index = getParameterCount();
    return &mQueues.emplace_back(id);
}

ParameterChanges& ParameterChanges::add(ParamID id, int32 sampleOffset, ParamValue value)
{
    int32 index = 0;
    // index first receives the queue's place, then the point's. add(7, 0, 0.2).add(7, 64, 0.8)
    // makes one queue with two points.
    platform::test::RequireStep(addParameterData(id, index)->addPoint(sampleOffset, value, index) == kResultOk,
                                "a parameter change's point");
    return *this;
}

tresult EventList::queryInterface(const TUID iid, void** obj)
{
    if (obj && answerInterface<IEventList>(iid, this, obj))
        return kResultOk;
    return FObject::queryInterface(iid, obj);
}

tresult EventList::getEvent(int32 index, Event& e)
{
    if (index < 0 || index >= getEventCount())
        return kInvalidArgument;
    e = mEvents[size_t(index)];
    return kResultOk;
}

tresult EventList::addEvent(Event& e)
{
    mEvents.push_back(e);
    return kResultOk;
}

namespace {
Event blankEvent(Event::EventTypes type, int32 offset, uint16 flags = 0)
{
    Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.sampleOffset = offset;
    e.flags = flags;
    return e;
}
} // namespace

EventList& EventList::noteOn(int16 channel, int16 pitch, float velocity, int32 offset, uint16 flags, float tuning,
                             int32 length)
{
    Event e = blankEvent(Event::kNoteOnEvent, offset, flags);
    // The struct takes tuning before velocity, unlike the parameters here; the last -1 means the
    // note has no ID.
    e.noteOn = {channel, pitch, tuning, velocity, length, -1};
    mEvents.push_back(e);
    return *this;
}

EventList& EventList::noteOff(int16 channel, int16 pitch, float velocity, int32 offset)
{
    Event e = blankEvent(Event::kNoteOffEvent, offset);
    e.noteOff = {channel, pitch, velocity, -1, 0.0f};
    mEvents.push_back(e);
    return *this;
}

EventList& EventList::polyPressure(int16 channel, int16 pitch, float pressure, int32 offset)
{
    Event e = blankEvent(Event::kPolyPressureEvent, offset);
    e.polyPressure = {channel, pitch, pressure, -1};
    mEvents.push_back(e);
    return *this;
}

EventList& EventList::sysEx(std::vector<uint8> bytes, int32 offset)
{
    // The event stores a pointer, so the bytes must outlive this call. A deque doesn't move its
    // elements when it grows at the end, so earlier events' pointers stay valid until clear().
    const std::vector<uint8>& kept = mData.emplace_back(std::move(bytes));
    Event e = blankEvent(Event::kDataEvent, offset);
    e.data = {uint32(kept.size()), DataEvent::kMidiSysEx, kept.data()};
    mEvents.push_back(e);
    return *this;
}

EventList& EventList::legacyController(uint8 controller, int8 channel, int8 value, int8 value2, int32 offset)
{
    Event e = blankEvent(Event::kLegacyMIDICCOutEvent, offset);
    e.midiCCOut = {controller, channel, value, value2};
    mEvents.push_back(e);
    return *this;
}

void EventList::clear()
{
    mEvents.clear();
    mData.clear();
}

void AudioBuses::shape(const std::vector<int32>& busChannels, int32 frames, int32 sampleSize)
{
    // 64 frames take 64 floats in 32-bit samples and 128 in 64-bit, the room of 64 doubles.
    const size_t floats = size_t(frames) * (sampleSize == kSample64 ? sizeof(Sample64) / sizeof(float) : 1);
    // The three lists run parallel by bus: mBuffers points into mPointers, which points into
    // mSamples. Reshaping replaces them all, so take buffers() again afterwards.
    mSamples.assign(busChannels.size(), {});
    mPointers.assign(busChannels.size(), {});
    mBuffers.assign(busChannels.size(), AudioBusBuffers());
    for (size_t b = 0; b < busChannels.size(); ++b) {
        mSamples[b].assign(size_t(busChannels[b]), std::vector<float>(floats, 0.0f));
        for (auto& samples : mSamples[b])
            mPointers[b].push_back(samples.data());
        mBuffers[b].numChannels = busChannels[b];
        // Taken once all channel pointers are in, since push_back can move the array; a bus
        // without channels gets null.
        mBuffers[b].channelBuffers32 = mPointers[b].empty() ? nullptr : mPointers[b].data();
    }
}

float AudioBuses::peak(int32 bus) const
{
    float peak = 0.0f;
    for (const auto& samples : mSamples.at(size_t(bus)))
        for (float s : samples)
            peak = std::max(peak, std::fabs(s));
    return peak;
}

} // namespace vst3test
