// The device object's IO thread: the attach step, the IO cycle that moves
// one or two buffers between the kernel's rings and the client IOProcs, and
// the device's current time.
#include "drivers/client/device/IntSpinLock.h"
#include "drivers/tools/StepLog.h"
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/client/discovery/OSXDeviceManager.h"
#include "drivers/common/SampleConverters.h"
#include "platform/coreaudio/AudioHardware.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>
#include <thread>
#include <unistd.h>

using platform::log::Channel;
namespace clk = platform::clock;

namespace {

constexpr uint64_t kIdleNapNs = 10 * clk::kNsPerMs;
constexpr uint64_t kAttachedNapNs = 1 * clk::kNsPerMs;
constexpr uint32_t kNotReadyNs = 5'000'000;
constexpr uint32_t kNoFramesNs = 1'000'000;
// Host-clock units the ending thread waits for somebody else's detach.
constexpr uint64_t kDetachWaitTicks = 100'000'000;
constexpr int kMaxBuffersPerCycle = 2;

void logDevice(const char* text, const void* device)
{
    platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s %p\n", text, device);
}

} // namespace

void QvOSXDevice::stopIOThread()
{
    // Notified under the lock: on the removal path the woken thread may
    // delete this object as soon as it runs.
    std::lock_guard lock(mThreadWakeLock);
    threadStop();
    mThreadWake.notify_all();
}

void QvOSXDevice::nap(uint64_t ns)
{
    std::unique_lock lock(mThreadWakeLock);
    platform::WaitFor(mThreadWake, lock, ns, [this] { return mStopThread.load(); });
}

// The IO thread's idle wait. Nothing streams: the thread waits for an
// attach request or a stop instead of polling.
//
// Rule: every attach request wakes the thread. A request is the attach
// state set to 1 by the commons' prepareHardware, which then calls the
// checkRunningStream hook; the hook wakes the thread, so no path that asks
// can leave it waiting. The wait tests the state under the wake lock and
// the wake takes that lock: a request made before the thread waits is seen,
// one made after wakes it. Before, the starts woke the thread themselves
// and the commons' recovery paths (detach, map the rings again, ask) did
// not: a thread that went idle after their detach, or that the detach's own
// wake had let check before the request, waited on with the stream off.
//
// | path that asks for the attach            | test                                              |
// |------------------------------------------|---------------------------------------------------|
// | an IOProc's start, or one asked again    | DeviceIOTest (StartAndAttach),                    |
// |   after the kernel refused it            |   TalvoClientContextsTest.AStartTheKernelRefuses...|
// | a null start                             | DeviceIOTest.NullStartsStreamWithoutCallback...   |
// | a new configuration while attached       | DeviceIOOnTheClockTest.AnAttachAskedForAgainBy-   |
// |   (the client's format report between    |   ANewConfigurationWakesTheWaitingIOThread        |
// |   the detach and the request)            |                                                   |
// | a data-source change while attached      | TalvoClientContextsTest.AStreamResumesAfterA-     |
// |                                          |   DataSourceChange (full-stack rig)               |
//
// On the full-stack rig the threads take turns at each wait on the clock:
// the thread woken by the detach runs only once the change's handler waits
// on the clock again, and a data-source change waits nowhere between its
// detach and its request, so the rig streams on after it with or without
// this wake (its test holds the change before its detach while the thread
// goes idle, and checks that the stream resumes). A new configuration
// reports the format to the client in between: a client that waits there
// (the device test's waits on the clock) lets the thread go idle after the
// detach's wake; a thread of the platform runs at once when woken.
void QvOSXDevice::wakeIOThread()
{
    std::lock_guard lock(mThreadWakeLock);
    mThreadWake.notify_all();
}

void QvOSXDevice::idle()
{
    std::unique_lock lock(mThreadWakeLock);
    platform::Wait(mThreadWake, lock, [this] { return mStopThread.load() || mAttachState.load() != 0; });
}

void* QvOSXDevice::threadRun()
{
    QvIOTrace t("QvOSXDevice::threadRun", 0);
    // Running before init hears of the thread: a device deleted at once must
    // see the thread to stop.
    mThreadState = 2;
    m_cTreadStartStopSemaphore.signal();
    { IntSpinLock waitForStartStop(&mIOProcLock); }

    while (!mStopThread.load()) {
        runDeferredStartStops();
        if (mAttachState.load() == 0) {
            idle();
            continue;
        }
        if (!hardwareReady()) {
            nap(kIdleNapNs);
            continue;
        }
        switch (mAttachState.load()) {
        case 1:
            attachStep();
            break;
        case 2:
            if (mpAudioSM_In && !mStopThread.load()) {
                const uint32_t ns = onUSBProc(mAttachedIOProcCount.load() > 0);
                platform::SleepFor(ns);
            } else {
                nap(kAttachedNapNs);
            }
            break;
        default:
            break;
        }
    }

    logDevice(" EXIT QvOSXDevice::threadRun", this);
    // A removal is decided before the semaphore tells closeDevice that the
    // loop has ended: without one, the object may be deleted after that
    // signal. A removal holds a reference of this thread's until its end.
    const bool removal = mThreadState.load() == 1;
    if (!removal)
        mThreadState = 0;
    m_cTreadStartStopSemaphore.signal();
    if (!removal)
        return nullptr;

    // Nobody detaches on the removal path; the wait is kept short.
    const uint64_t noted = mach_absolute_time();
    do {
        platform::SleepMs(10);
        if (mach_absolute_time() - noted > kDetachWaitTicks) {
            logDevice(" EXIT QvOSXDevice::threadRun No detach!", this);
            break;
        }
        logDevice(" EXIT QvOSXDevice::threadRun waiting...", this);
    } while (mAttachState.load() == 2);
    logDevice("EXIT QvOSXDevice::threadRun after timeout", this);

    mThreadState = 0;
    {
        IOProcList::Change change(mIOProcList);
        mIOProcList.clear();
    }
    if (OSXDeviceManager* manager = mpDeviceManager)
        manager->finishThreadRemoval(this); // drops this thread's reference: may delete this object
    return nullptr;
}

void QvOSXDevice::attachStep()
{
    IntSpinLock lock;
    if (!lock.lock(&mIOProcLock, true)) {
        nap(kIdleNapNs);
        return;
    }
    // A stop between the request and the lock leaves nothing to attach.
    if (mAttachState.load() != 1)
        return;
    if (!attachWithSettings()) {
        // A configuration notice is taking the new settings: the attach is
        // tried again after it.
        lock.unlock();
        nap(kIdleNapNs);
    }
}

bool QvOSXDevice::attachWithSettings()
{
    // The settings are only tried (a configuration notice holding them has
    // the attach tried again after it); the request record is taken last,
    // around the attach request and its reply alone: building the IO
    // buffers reports latencies to the client.
    std::unique_lock config(mConfigLock, std::try_to_lock);
    if (!config.owns_lock())
        return false;
    platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s\n", "..attaching");
    logIfFailed(createIOBuffers(), "createIOBuffers");
    const uint32_t frames = mFrameSize.get();
    platform::log::Writef(Channel::System, LOG_WARNING, "ThreadRun, attach with framesize %d\n", int(frames));
    bool attached;
    {
        DispatchScope scope(*this);
        mDispatch.body.words[0] = uint32_t(getpid());
        attached = callAttach(frames);
    }
    // Only a slot the kernel handed out is marked; a failed attach leaves -1.
    // The slot is marked before the state says attached, so whoever sees the
    // state also sees the mark.
    if (m_pDriverSM)
        if (ClientData* slot = m_pDriverSM->clientSlot(mAttachIndex))
            slot->mAttached = 1;
    if (attached) {
        mAttachState = 2;
    } else {
        platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s\n", "...attach failed");
        mAttachState = 0;
    }
    // A start waiting for the kernel's answer (waitUntilAttached) has it.
    wakeIOThread();
    return true;
}

QvOSXDevice::CycleExclusion::CycleExclusion(QvOSXDevice& device) : mDevice(device)
{
    ++mDevice.mCycleHold;
    if (mDevice.mCycleThread.load() == std::this_thread::get_id())
        return; // a change made by the cycle itself
    while (mDevice.mInCycle.load())
        platform::Yield();
}

QvOSXDevice::CycleExclusion::~CycleExclusion()
{
    --mDevice.mCycleHold;
}

uint32_t QvOSXDevice::onUSBProc(bool withIOProcs)
{
    // The flag first, then the hold: a thread that changes rings or buffers
    // either sees this cycle or is seen by it.
    // Only this thread compares the cycle thread with itself: its own stores
    // need no ordering. The flag and the hold pair up as sequentially
    // consistent store and load; the flag's clearing publishes the cycle's
    // work to a thread that waits for it.
    mCycleThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    mInCycle.store(true);
    const uint32_t nanos = mCycleHold.load() > 0 ? kNoFramesNs : runCycle(withIOProcs);
    mInCycle.store(false, std::memory_order_release);
    mCycleThread.store(std::thread::id(), std::memory_order_relaxed);
    runDeferredStartStops();
    return nanos;
}

// The IO cycle's rule, whatever other clients do to the configuration
// meanwhile (the kernel lays the rings out again, wider, narrower, at another
// rate or as they were, and synchronises this client anew):
// - The client is anchored to every layout: a ring laid out again while it
//   waited for its synchronisation is put back to waiting by the cycle, so
//   the kernel's next service pass anchors it.
// - No access outside a buffer: the cycle reads each ring's geometry once,
//   checks its IO buffers against it (takeCycleBuffers) and makes every
//   access of the cycle with that geometry, bounded by its own buffer. A
//   ring laid out anew is taken at the next cycle.
// - No shifted or garbled audio handed on without a count: the frames read
//   are handed on only while the input ring still holds them as the cycle
//   read them (otherwise the IOProcs get silence); the read and write
//   positions move only by compare-exchange from where the cycle read them,
//   and a write into a ring laid out again is taken back, which ends the
//   cycle. Each such cycle is counted (IOEventLog::kRelaidCycle). A reader
//   that the kernel's next writes would reach jumps ahead, counted as an
//   overrun.
// - The host's time runs on: at every new synchronisation by the kernel
//   (a ring laid out again starts its positions again) the time-stamp
//   filter moves its origin, so the "now" stamp goes on from what the host
//   was given; from the time line's first update on, every stamp counts the
//   frames since its buffer's position the same way, so the host's time
//   never goes back.
// - Nothing blocks, allocates, logs or prints: what the cycle has to say
//   goes to mIOEvents, logged off this thread (reportIOEvents). A new frame
//   size taken here only switches the sizes in use of buffers the
//   configuration path built for the largest frame size.
uint32_t QvOSXDevice::runCycle(bool withIOProcs)
{
    AudioSM* in = mpAudioSM_In;
    AudioSM* out = mpAudioSM_Out;
    if (!m_pDriverSM || !in || !out)
        return kNotReadyNs;
    if (const uint32_t state = out->mClientState.load(); state != 1) {
        // Laid out again while it still waited for its first
        // synchronisation: the attached client asks for it again.
        if (state == 0)
            out->waitAgainIfLaidOutWaiting();
        return kNotReadyNs;
    }
    const uint64_t framePos = in->getFramePos();
    uint64_t published = out->mClientFramePos.load(); // the read position as the ring holds it
    if (published == framePos || framePos < published)
        return kNoFramesNs;
    if (out->mChangeNotify.load() != 0)
        out->mChangeNotify = 0;

    // The kernel's synchronisation of this client, told by its mark (the
    // host time and position it synchronised at): a new one may restart the
    // positions, even at the very position this cycle expects.
    const uint64_t syncHostTime = out->mAttachHostTime.load();
    const uint64_t syncFramePos = out->mAttachFramePos.load();
    if (syncHostTime != mSyncHostTime || syncFramePos != mSyncFramePos) {
        mSyncHostTime = syncHostTime;
        mSyncFramePos = syncFramePos;
        mTimestampFilter.resynchronised();
    }

    const AudioRingGeometry inShape = in->geometry();
    const AudioRingGeometry outShape = out->geometry();
    CycleBuffers buffers;
    if (!takeCycleBuffers(inShape, outShape, buffers))
        return kNoFramesNs;

    // A new frame size is taken when no configuration notice holds the
    // settings; otherwise the next cycle takes it. The configuration path
    // that asked for it has already built the IO buffers (made for the
    // largest frame size) and reported the latencies of the new size: the
    // cycle only switches the buffers' sizes in use (AudioIOBuffer::
    // setFrames) and tells the kernel, allocating and logging nothing.
    const uint32_t pending = mPendingFrameSize.load();
    std::unique_lock config(mConfigLock, std::defer_lock);
    if (pending != 0 && pending != mFrameSize.get() && pending <= AudioIOBuffer::kMaxFrames && config.try_lock()) {
        const uint32_t old = mFrameSize.get();
        mFrameSize.set(pending, true);
        mIOEvents.post(IOEventLog::kFrameSizeTaken, old, pending);
        // At most kMaxFrames (asked above): never refused.
        (void)mAudioBufferIn.setFrames(pending);
        (void)mAudioBufferOut.setFrames(pending);
        if (ClientData* slot = m_pDriverSM->clientSlot(mAttachIndex))
            slot->mIOBufferSize = pending;
        if (!takeCycleBuffers(inShape, outShape, buffers))
            return kNoFramesNs;
    }
    // A request taken (or already in force) is cleared only if no newer one
    // came meanwhile; with none pending nothing is stored (no locked
    // exchange every cycle).
    if (pending != 0 && pending == mFrameSize.get()) {
        uint32_t expected = pending;
        mPendingFrameSize.compare_exchange_strong(expected, 0);
    }
    if (config.owns_lock())
        config.unlock();

    // The owner field straddles a cache line, where an exact read takes a
    // bus lock: the lock-free zero test serves the usual case, nobody owning
    // the inputs (the kernel clears the owner before it sets another).
    const SharedU64& ownerField = m_pDriverSM->mInputsExclusiveOwner;
    const uint64_t owner = ownerField.readsZero() ? 0 : ownerField.load();
    const ClientData* ownSlot = m_pDriverSM->clientSlot(mAttachIndex);
    const uint64_t self = ownSlot ? ownSlot->mClientID.load() : 0;
    const bool inputsElsewhere = owner != 0 && owner != self;

    // The filter follows the frame size before it computes a sleep: with a
    // smaller size of its own it would see a whole buffer in the frames
    // waiting and answer a sleep of 0, spinning the thread.
    const uint32_t frames = buffers.frames;
    mTimestampFilter.prepare(mCycleRate.load(), frames, mInLatency.get(), mOutLatency.get());
    uint64_t readPos = published;
    int32_t available = in->getAvailableFrames(readPos);
    if (available < int32_t(frames))
        return mTimestampFilter.calcSleepNanos(uint32_t(available < 0 ? 0 : available), false);
    // A reader whose frames the kernel's next writes (a buffer at most)
    // would reach, or already wrote over (a stall longer than the input
    // ring), reads frames that are not the ones of its positions: the cycle
    // jumps to the newest whole buffer, counts the overrun (logged later,
    // off this thread: reportIOEvents), and the time line skips the frames
    // lost.
    uint64_t skipped = 0;
    if (inShape.valid() && uint64_t(available) + frames > inShape.maxFrames) {
        skipped = uint64_t(available) - frames;
        readPos += skipped;
        available = int32_t(frames);
        mInputOverruns.fetch_add(1, std::memory_order_relaxed);
        // The frames first: a report that takes this count takes them too.
        mOverrunFramesToReport.fetch_add(skipped, std::memory_order_relaxed);
        mOverrunsToReport.fetch_add(1, std::memory_order_release);
    }

    for (int moved = 0; moved < kMaxBuffersPerCycle && available >= int32_t(frames); ++moved) {
        const uint64_t sampleTime = readPos;
        const bool copied = !inputsElsewhere && buffers.in &&
                            in->readInto(inShape, readPos, buffers.in, frames, buffers.inCapacity, audioInt32CopySet);
        uint64_t hostTime = in->hostTimeOf(readPos);
        readPos += frames;
        if (buffers.in && !(copied && in->stillHolds(inShape, readPos))) {
            // Silence: the inputs are another client's, or the ring was laid
            // out again under the read.
            if (copied)
                mIOEvents.post(IOEventLog::kRelaidCycle, 0);
            std::memset(buffers.in, 0, size_t(buffers.inSamples) * 4);
        }
        // The read position moves on only from where it stood: when the
        // kernel synchronised this client anew meanwhile, its position
        // stays and the cycle ends.
        if (!out->mClientFramePos.compareExchange(published, readPos)) {
            mIOEvents.post(IOEventLog::kRelaidCycle, 1);
            return kNoFramesNs;
        }
        published = readPos;
        // Until the kernel has published its first time record (a quarter of
        // a second into the stream) the frames have no host time: they count
        // from the host clock, so the time line starts with the first buffer.
        // Then the clock read for the frames' time is also the update's.
        const bool undated = hostTime == 0;
        if (undated)
            hostTime = AudioGetCurrentHostTime();
        if (skipped != 0) {
            mTimestampFilter.skip(skipped, hostTime);
            skipped = 0;
        }
        if (undated)
            mTimestampFilter.updateTimestampsAt(hostTime, sampleTime, in->getFramePos(), hostTime);
        else
            mTimestampFilter.updateTimestamps(hostTime, sampleTime, in->getFramePos());
        if (withIOProcs)
            callIOProcs(hostTime, frames);
        else if (buffers.out)
            std::memset(buffers.out, 0, size_t(buffers.outSamples) * 4);
        // An IOProc that restarted the device from inside the cycle changed the rings.
        if (mpAudioSM_In.load() != in || mpAudioSM_Out.load() != out)
            return kNoFramesNs;
        if (!out->writeFramesFrom(outShape, out->getFramePos(), buffers.out, frames, buffers.outCapacity,
                                  mOutWriteAhead, audioInt32CopySet)) {
            mIOEvents.post(IOEventLog::kRelaidCycle, 1);
            return kNoFramesNs;
        }
        available = in->getAvailableFrames(readPos);
    }
    return mTimestampFilter.calcSleepNanos(uint32_t(available < 0 ? 0 : available), true);
}

bool QvOSXDevice::takeCycleBuffers(const AudioRingGeometry& inShape, const AudioRingGeometry& outShape,
                                   CycleBuffers& buffers)
{
    // One direction: its hardware buffer when its width is its ring's and it
    // holds the cycle's frames; none when this direction has no channels
    // while the other has (the device has no inputs, or no outputs);
    // otherwise the configuration changed under the client: the buffers do
    // not fit the rings until the commons have built them again.
    buffers.frames = mFrameSize.get();
    auto take = [&buffers](const AudioIOBuffer& own, const AudioIOBuffer& other, const AudioRingGeometry& ring,
                           int32_t*& buffer, uint32_t& samples, uint32_t& capacity) {
        buffer = nullptr;
        samples = capacity = 0;
        if (own.mBufferChannels == 0 && other.mBufferChannels != 0)
            return true;
        if (!ring.valid() || own.mBufferChannels != ring.channels || own.mHWBuffer == nullptr)
            return false;
        capacity = own.mBufferChannels * AudioIOBuffer::kMaxFrames;
        samples = buffers.frames * own.mBufferChannels;
        buffer = own.mHWBuffer;
        return buffers.frames <= AudioIOBuffer::kMaxFrames;
    };
    const bool input = take(mAudioBufferIn, mAudioBufferOut, inShape, buffers.in, buffers.inSamples,
                            buffers.inCapacity);
    const bool output = take(mAudioBufferOut, mAudioBufferIn, outShape, buffers.out, buffers.outSamples,
                             buffers.outCapacity);
    // Said once when the widths start to differ, not every cycle.
    const bool fits = input && output;
    if (!fits && !mCycleBuffersDiffer)
        mIOEvents.post(IOEventLog::kBufferWidth, input ? 1 : 0,
                       uint64_t(input ? mAudioBufferOut.mBufferChannels : mAudioBufferIn.mBufferChannels) << 32 |
                           (input ? outShape.channels : inShape.channels));
    mCycleBuffersDiffer = !fits;
    return fits;
}

void QvOSXDevice::reportIOEvents()
{
    mIOEvents.report();
    const uint32_t overruns = mOverrunsToReport.exchange(0, std::memory_order_acquire);
    if (overruns == 0)
        return;
    // (Frames of an overrun counted meanwhile may go with this report.)
    const uint64_t frames = mOverrunFramesToReport.exchange(0, std::memory_order_relaxed);
    platform::log::Writef(Channel::System, LOG_ERR,
                          "XRLIB: %u input overruns, %llu frames lost (%u since the device opened)\n",
                          unsigned(overruns), static_cast<unsigned long long>(frames),
                          unsigned(mInputOverruns.load(std::memory_order_relaxed)));
}

OSStatus QvOSXDevice::onDeviceGetCurrentTime(AudioTimeStamp* out)
{
    if (!mRunning.load())
        return kAudioHardwareNotRunningError;
    *out = mTimestampFilter.currentTime();
    return 0;
}

OSStatus QvOSXDevice::doTranslateTime(const AudioTimeStamp& in, AudioTimeStamp&)
{
    if ((in.mFlags & (kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid)) == 0) {
        std::printf("QvOSXDevice::doTranslateTime the input time stamp has to have at least one of the sample or "
                    "host time valid\n");
        return kAudioHardwareIllegalOperationError;
    }
    if (!mRunning.load()) {
        std::printf("QvOSXDevice::doTranslateTime can't because the engine isn't running\n");
        return kAudioHardwareNotRunningError;
    }
    if (m_cTrueChannels.iFrequency == 0) {
        std::printf("QvOSXDevice::doTranslateTime m_cTrueChannels.iFrequency == 0\n");
        return kAudioHardwareNotRunningError;
    }
    return kAudioHardwareIllegalOperationError;
}
