// The device object's IO thread: the attach step, the IO cycle that moves
// one or two buffers between the kernel's rings and the client IOProcs, and
// the device's current time.
#include "drivers/client/device/IntSpinLock.h"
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

void QvOSXDevice::wakeIOThread()
{
    std::lock_guard lock(mThreadWakeLock);
    mThreadWake.notify_all();
}

void QvOSXDevice::idle()
{
    // Nothing streams: the thread waits for an attach request or a stop
    // instead of polling.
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
    if (mpDeviceManager)
        mpDeviceManager->finishThreadRemoval(this); // drops this thread's reference: may delete this object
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
    createIOBuffers();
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

uint32_t QvOSXDevice::runCycle(bool withIOProcs)
{
    AudioSM* in = mpAudioSM_In;
    AudioSM* out = mpAudioSM_Out;
    if (!m_pDriverSM || !in || !out || out->mClientState.load() != 1)
        return kNotReadyNs;
    const uint64_t framePos = in->getFramePos();
    uint64_t readPos = out->mClientFramePos.load();
    if (readPos == framePos || framePos < readPos)
        return kNoFramesNs;
    if (out->mChangeNotify.load() != 0)
        out->mChangeNotify = 0;

    int32_t* inBuffer = mAudioBufferIn.mHWBuffer;
    int32_t* outBuffer = mAudioBufferOut.mHWBuffer;
    if (mAudioBufferIn.mBufferChannels != in->mChannelsPerFrame) {
        if (mAudioBufferIn.mBufferChannels != 0 || mAudioBufferOut.mBufferChannels == 0) {
            std::printf("mAudioBufferIn.mBufferChannels:%d != mpAudioSM_In->mChannelsPerFrame:%d\n",
                        int(mAudioBufferIn.mBufferChannels), int(in->mChannelsPerFrame));
            return kNoFramesNs;
        }
        inBuffer = nullptr;
    }
    if (mAudioBufferOut.mBufferChannels != out->mChannelsPerFrame) {
        if (mAudioBufferOut.mBufferChannels != 0 || mAudioBufferIn.mBufferChannels == 0) {
            std::printf("mAudioBufferOut.mBufferChannels != mpAudioSM_Out->mChannelsPerFrame\n");
            return kNoFramesNs;
        }
        outBuffer = nullptr;
    }

    // A new frame size is taken when no configuration notice holds the
    // settings; otherwise the next cycle takes it.
    const uint32_t pending = mPendingFrameSize.load();
    std::unique_lock config(mConfigLock, std::defer_lock);
    if (pending != 0 && pending != mFrameSize.get() && config.try_lock()) {
        const uint32_t old = mFrameSize.get();
        mFrameSize.set(pending, true);
        platform::log::Writef(Channel::System, LOG_WARNING, "On USB Proc, change framesize from %d to %d\n",
                              int(old), int(pending));
        createIOBuffers();
        updateLatencies();
        inBuffer = mAudioBufferIn.mBufferChannels == in->mChannelsPerFrame ? mAudioBufferIn.mHWBuffer : nullptr;
        outBuffer = mAudioBufferOut.mBufferChannels == out->mChannelsPerFrame ? mAudioBufferOut.mHWBuffer : nullptr;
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
    const uint32_t frames = mFrameSize.get();
    mTimestampFilter.prepare(mCycleRate.load(), frames, mInLatency.get(), mOutLatency.get());
    int32_t available = in->getAvailableFrames(readPos);
    if (available < int32_t(frames))
        return mTimestampFilter.calcSleepNanos(uint32_t(available < 0 ? 0 : available), false);
    // A read position more than a whole ring behind the kernel (a stall
    // longer than the input ring) names frames already written over: the
    // cycle jumps to the newest whole buffer, counts the overrun (logged
    // later, off this thread: reportInputOverruns), and the time line skips
    // the frames lost.
    uint64_t skipped = 0;
    unsigned ringChannels = 0;
    uint64_t ringFrames = 0;
    if (in->geometry(ringChannels, ringFrames) && uint64_t(available) > ringFrames) {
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
        uint64_t hostTime = 0;
        if (inputsElsewhere) {
            in->read(readPos, nullptr, frames, hostTime, audioInt32CopySet);
            if (inBuffer)
                std::memset(inBuffer, 0, size_t(mAudioBufferIn.mHWSamples) * 4);
        } else {
            in->read(readPos, inBuffer, frames, hostTime, audioInt32CopySet);
        }
        out->mClientFramePos = readPos;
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
        else if (outBuffer && mAudioBufferOut.mHWSamples != 0)
            std::memset(outBuffer, 0, size_t(mAudioBufferOut.mHWSamples) * 4);
        // An IOProc that restarted the device from inside the cycle changed the rings.
        if (mpAudioSM_In.load() != in || mpAudioSM_Out.load() != out)
            return kNoFramesNs;
        out->writeFrames(outBuffer, frames, mOutWriteAhead, audioInt32CopySet);
        available = in->getAvailableFrames(readPos);
    }
    return mTimestampFilter.calcSleepNanos(uint32_t(available < 0 ? 0 : available), true);
}

void QvOSXDevice::reportInputOverruns()
{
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
