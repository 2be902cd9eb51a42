// The device object's client IOProcs: registering, starting and stopping
// them (the first start attaches the device as a streaming client, the last
// stop detaches it), their stream usage and the per-cycle call.
#include "drivers/client/device/IntSpinLock.h"
#include "drivers/tools/StepLog.h"
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/common/SampleConverters.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <cstdio>
#include <cstring>
#include <thread>
#include <syslog.h>

using platform::log::Channel;

namespace {

void notice(const char* text)
{
    platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s\n", text);
}

void refuseFromIOProc()
{
    platform::log::Writef(Channel::System, LOG_ERR, "XRLIB: %s\n",
                          "IOProc list changes from inside an IOProc are refused");
}

} // namespace

IOProcEntry* QvOSXDevice::addEntry(AudioDeviceIOProc proc, void* clientData, bool sameDataOnly)
{
    IOProcList::Change change(mIOProcList);
    if (!change.allowed()) {
        refuseFromIOProc();
        return nullptr;
    }
    for (IOProcEntry* entry : mIOProcList.entries()) {
        if (sameDataOnly ? entry->hasIOProcWithClientData(proc, clientData) : entry->hasIOProc(proc)) {
            entry->m_pClientData = clientData;
            return entry;
        }
    }
    auto* entry = new IOProcEntry(this, proc, clientData);
    mIOProcList.entries().push_back(entry);
    return entry;
}

bool QvOSXDevice::addIOProc(AudioDeviceIOProc proc, void* clientData)
{
    // An existing entry of the IOProc takes the new client data.
    return proc && addEntry(proc, clientData, false);
}

IOProcEntry* QvOSXDevice::addIOProcID(AudioDeviceIOProc proc, void* clientData)
{
    // Another client data makes another entry.
    return proc ? addEntry(proc, clientData, true) : nullptr;
}

// Locks in the order a start or stop takes them: the IOProc lock, then the
// list (a start looks its entry up in the list while it holds the lock).
template <class Match>
bool QvOSXDevice::removeEntry(Match&& match)
{
    if (mIOProcList.walkedByThisThread()) {
        refuseFromIOProc();
        return false;
    }
    IntSpinLock lock(&mIOProcLock);
    IOProcList::Change change(mIOProcList);
    auto& entries = mIOProcList.entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (match(*entries[i])) {
            entries[i]->stop();
            mIOProcList.erase(i);
            return true;
        }
    return false;
}

bool QvOSXDevice::removeIOProc(AudioDeviceIOProc proc)
{
    return removeEntry([proc](IOProcEntry& entry) { return entry.hasIOProc(proc); });
}

bool QvOSXDevice::removeIOProcID(IOProcEntry* id)
{
    return removeEntry([id](IOProcEntry& entry) { return &entry == id; });
}

IOProcEntry* QvOSXDevice::entryOf(void* procOrID)
{
    return mIOProcList.find([procOrID](IOProcEntry& entry) {
        return static_cast<void*>(&entry) == procOrID ||
               entry.hasIOProc(reinterpret_cast<AudioDeviceIOProc>(procOrID));
    });
}

bool QvOSXDevice::onCycleThread() const
{
    return mInCycle.load() && mCycleThread.load() == std::this_thread::get_id();
}

// Starts and stops asked inside the IO cycle (by an IOProc) are kept and
// made after the cycle: a start may take held-back settings and rebuild the
// IO buffers, a stop of the last IOProc logs, asks the kernel to detach and
// notifies the listeners, none of which the cycle may do (no allocation, no
// lock, no log). Kept: eight not yet made, in a fixed ring; one beyond is
// refused (false) and counted into the cycle's event log, written off the
// cycle (reportIOEvents).
//
// Rule: starts and stops are made in the order they were asked. A start or
// stop made off the cycle (holding mIOProcLock) first makes the ones the
// cycle kept before it, then its own, then those the cycle kept while it
// ran (a start may wait for the running cycle, whose IOProc may ask
// meanwhile): when it returns, nothing asked before or during it is left
// for later. Before, the kept ones waited for the IO thread: an IOProc's
// stop asked while another thread's start waited for the cycle was made
// after that start had answered, so a start answered success and the
// stream ended behind it.
//
// | asked                         | made                                    | test                        |
// |-------------------------------|-----------------------------------------|-----------------------------|
// | off the cycle                 | at once, under mIOProcLock, after the   | DeviceIOTest, QvOSXDeviceTest|
// |                               | kept ones                               |                             |
// | inside the cycle, 8 at most   | after the cycle (onUSBProc's end, or    | IOCycleRealTimeTest         |
// |   not yet made                | the loop's top while the lock is held), | StartsAndStopsAsked...      |
// |                               | or by an off-cycle start or stop first  |                             |
// | inside the cycle, beyond 8    | refused, counted, reported off the cycle| the same                    |
// | inside, while a start waits   | by that start, before it answers (it    | DeviceIOTest AnIOProcStops  |
// |   for the cycle (lock held)   |  answers what it then finds)            |   ItselfWhile...            |
//
// Made after the cycle they still run on the IO thread, between two
// cycles, as its attach step does (which logs, asks the kernel and builds
// the IO buffers there too): no cycle runs meanwhile, and no audio waits on
// them but this device's own next cycle; after a last stop there is none.
bool QvOSXDevice::deferFromCycle(void* procOrID, bool start)
{
    const size_t tail = mDeferredTail.load(std::memory_order_relaxed);
    if (tail - mDeferredHead.load(std::memory_order_acquire) == kMaxDeferred) {
        mIOEvents.post(IOEventLog::kStartStopRefused, start ? 1 : 0);
        return false;
    }
    mDeferred[tail % kMaxDeferred] = {procOrID, start};
    mDeferredTail.store(tail + 1, std::memory_order_release);
    return true;
}

void QvOSXDevice::runDeferredLocked()
{
    for (;;) {
        const size_t head = mDeferredHead.load(std::memory_order_relaxed);
        if (head == mDeferredTail.load(std::memory_order_acquire))
            return;
        const DeferredStartStop kept = mDeferred[head % kMaxDeferred];
        mDeferredHead.store(head + 1, std::memory_order_release);
        // Kept from inside the cycle: no caller waits for the answer.
        logIfFailed(kept.start ? startLocked(kept.procOrID) : stopLocked(kept.procOrID), "a kept start or stop");
    }
}

void QvOSXDevice::runDeferredStartStops()
{
    if (mDeferredHead.load(std::memory_order_relaxed) == mDeferredTail.load(std::memory_order_acquire))
        return;
    IntSpinLock lock;
    if (!lock.lock(&mIOProcLock, false))
        return; // held: its holder makes them, or they are tried after the next cycle
    runDeferredLocked();
}

void QvOSXDevice::makeKeptStartsAndStops()
{
    if (onCycleThread())
        return;
    IntSpinLock lock(&mIOProcLock);
    runDeferredLocked();
}

bool QvOSXDevice::onDeviceStartProcOrID(void* procOrID)
{
    if (onCycleThread())
        return deferFromCycle(procOrID, true);
    IntSpinLock lock(&mIOProcLock);
    runDeferredLocked();
    const bool started = startLocked(procOrID);
    runDeferredLocked();
    return started;
}

bool QvOSXDevice::startLocked(void* procOrID)
{
    if (procOrID) {
        IOProcEntry* entry = entryOf(procOrID);
        if (!entry) {
            std::fprintf(stderr, "QvOSXDevice::onDeviceStart - no ioproc\n");
            return false;
        }
        // A started IOProc whose attach the kernel refused is asked for
        // again: its start mark alone would answer every later start while
        // nothing streams.
        if (entry->m_bStarted.load() && mAttachState.load() == 0)
            requestAttach();
        else
            entry->start();
        return true;
    }
    ++mNullIOProcStartStopCount;
    if (mAttachState.load() != 0)
        return true;
    // Asking for the attach wakes the IO thread (IOThread.cpp, the idle wait).
    logIfFailed(prepareHardware(), "prepareHardware");
    notifyRunning(true);
    return true;
}

bool QvOSXDevice::onDeviceStopProcOrID(void* procOrID)
{
    if (onCycleThread())
        return deferFromCycle(procOrID, false);
    IntSpinLock lock(&mIOProcLock);
    runDeferredLocked();
    const bool stopped = stopLocked(procOrID);
    runDeferredLocked();
    lock.unlock();
    // A stop made off the cycle logs the overruns the cycles counted (the
    // cycle itself logs nothing).
    reportIOEvents();
    return stopped;
}

bool QvOSXDevice::stopLocked(void* procOrID)
{
    QvIOTrace t("QvOSXDevice::onDeviceStop", 0);
    if (procOrID) {
        IOProcEntry* entry = entryOf(procOrID);
        if (!entry) {
            t.trace("entry not found");
            return false;
        }
        entry->stop();
        return true;
    }
    if (mNullIOProcStartStopCount < 1)
        return true;
    --mNullIOProcStartStopCount;
    // Streaming goes on while an IOProc is started: its own stop detaches.
    if (mNullIOProcStartStopCount == 0 && mAttachedIOProcCount.load() == 0 && mAttachState.load() != 0) {
        notice("mNullIOProcStartStopCount = 0");
        t.trace("DETACH FROM USB");
        mAttachState = 0;
        std::printf("QvOSXDevice::onDeviceStopProcOrID !inProcID, callDetach\n");
        callDetach();
        if (mPlugInRef) {
            notifyDevice(false, kAudioDevicePropertyDeviceIsRunning);
            notifyDevice(true, kAudioDevicePropertyDeviceIsRunning);
        }
    }
    return true;
}

void QvOSXDevice::notifyRunning(bool somewhereToo)
{
    if (!mPlugInRef)
        return;
    notifyDevice(false, kAudioDevicePropertyDeviceIsRunning);
    notifyDevice(true, kAudioDevicePropertyDeviceIsRunning);
    if (somewhereToo) {
        notifyDevice(false, kAudioDevicePropertyDeviceIsRunningSomewhere);
        notifyDevice(true, kAudioDevicePropertyDeviceIsRunningSomewhere);
    }
}

bool QvOSXDevice::attachIOProc(bool attach)
{
    if (attach) {
        const bool outUsed = ioprocHasAttachedOut();
        const bool inUsed = ioprocHasAttachedIn();
        mIOBuffersStale = false;
        if (mPendingSettingsMode != 0) {
            const uint32_t rate = mRequestedSettings.iFrequency;
            if ((rate == 88200 || rate == 96000) && !isUSB2Device()) {
                if (!inUsed && mRequestedSettings.iOutChannels == 2) {
                    mRequestedSettings.iInChannels = 0;
                    mPendingSettingsMode = 2;
                }
                if (!outUsed && mRequestedSettings.iInChannels == 2) {
                    mRequestedSettings.iOutChannels = 0;
                    mPendingSettingsMode = 1;
                }
            }
            logIfRefused(setSettings(mRequestedSettings, mPendingSettingsMode == 1, false, false), "setSettings");
            mIOBuffersStale = true;
        }
        ++mAttachedIOProcCount;
    } else {
        --mAttachedIOProcCount;
    }
    if (mAttachedIOProcCount.load() == 0 && mNullIOProcStartStopCount == 0 && mAttachState.load() != 0) {
        notice("USB MUST BE STOPPED  RIGHT HERE");
        notifyRunning(false);
        mAttachState = 0;
        callDetach();
    } else if (mAttachState.load() == 0 && mAttachedIOProcCount.load() > 0) {
        requestAttach();
    }
    return true;
}

void QvOSXDevice::requestAttach()
{
    notice("USB MUST BE STARTED  RIGHT HERE");
    notifyRunning(true);
    if (mIOBuffersStale) {
        mIOBuffersStale = false;
        logIfFailed(createIOBuffers(), "createIOBuffers");
    }
    // Asking for the attach wakes the IO thread (IOThread.cpp, the idle wait).
    logIfFailed(prepareHardware(), "prepareHardware");
}

void QvOSXDevice::awaitAttachAnswer()
{
    // The IO thread answers every attach request: woken by the request, it
    // takes the IOProc lock (the asker has let go of it), waits out a
    // configuration change that holds the settings (10 ms at a time), sends
    // the one request and tells the kernel's answer on its wake condition;
    // a detach meanwhile or the thread's stop tells too.
    std::unique_lock lock(mThreadWakeLock);
    platform::Wait(mThreadWake, lock, [this] { return mAttachState.load() != 1 || mStopThread.load(); });
}

bool QvOSXDevice::waitUntilAttached(void* procOrID)
{
    awaitAttachAnswer();
    if (!procOrID) // the null start: its count keeps the device attached
        return mAttachState.load() == 2;
    IOProcEntry* entry = entryOf(procOrID);
    return entry && entry->m_bStarted.load() && mAttachState.load() == 2;
}

bool QvOSXDevice::startStreaming(void* procOrID)
{
    if (onCycleThread())
        return onDeviceStartProcOrID(procOrID);
    if (!onDeviceStartProcOrID(procOrID))
        return false;
    if (waitUntilAttached(procOrID))
        return true;
    // The kernel refused the attach (its client slots taken): the start is
    // undone, as if it had not been made.
    (void)onDeviceStopProcOrID(procOrID);
    return false;
}

bool QvOSXDevice::ioprocHasAttachedIn()
{
    return mIOProcList.find([](IOProcEntry& entry) { return entry.hasIOProcIn(); }) != nullptr;
}

bool QvOSXDevice::ioprocHasAttachedOut()
{
    return mIOProcList.find([](IOProcEntry& entry) { return entry.hasIOProcOut(); }) != nullptr;
}

OSStatus QvOSXDevice::getStreamConfiguration(bool isInput, AudioBufferList* list)
{
    if (!list)
        return OSStatus(kIOReturnError);
    const AudioBufferList& source = (isInput ? mAudioBufferIn : mAudioBufferOut).mBufferList;
    list->mNumberBuffers = 1;
    list->mBuffers[0].mNumberChannels = source.mBuffers[0].mNumberChannels;
    list->mBuffers[0].mDataByteSize = source.mBuffers[0].mDataByteSize;
    list->mBuffers[0].mData = nullptr;
    return 0;
}

OSStatus QvOSXDevice::getStreamUsage(AudioHardwareIOProcStreamUsage* usage, bool isInput)
{
    IOProcEntry* entry = usage ? entryOf(usage->mIOProc) : nullptr;
    if (!entry) {
        notice("QvOSXDevice::getStreamUsage entry not found");
        return OSStatus(kIOReturnNoDevice);
    }
    entry->getStreamUsage(usage, isInput);
    return 0;
}

OSStatus QvOSXDevice::setStreamUsage(AudioHardwareIOProcStreamUsage* usage, bool isInput)
{
    IOProcEntry* entry = usage ? entryOf(usage->mIOProc) : nullptr;
    if (!entry)
        return OSStatus(kIOReturnNoDevice);
    entry->setStreamUsage(usage, isInput);
    return 0;
}

void QvOSXDevice::callIOProcs(uint64_t, uint32_t frames)
{
    // The device's channel counts as the IO buffers were built for them.
    const uint32_t inChannels = mAudioBufferIn.mBufferChannels;
    const uint32_t outChannels = mAudioBufferOut.mBufferChannels;
    AudioBufferList input{};
    input.mNumberBuffers = 1;
    input.mBuffers[0] = {inChannels, frames * 4 * inChannels, mAudioBufferIn.mHWBuffer};
    AudioBufferList output{};
    output.mNumberBuffers = 1;
    output.mBuffers[0] = {outChannels, frames * 4 * outChannels, mAudioBufferOut.mHWBuffer};
    const AudioTimeStamp& now = mTimestampFilter.cycleTimeStamp();
    const bool walked = mIOProcList.walk([&](IOProcEntry& entry) {
        entry.callIOProc(frames, &now, &input, nullptr, &output, nullptr, mRequestedSettingsOut);
    });
    if (int32_t* samples = mAudioBufferOut.mHWBuffer) {
        const uint32_t count = frames * outChannels;
        if (!walked) {
            // The list was being changed: this cycle plays silence.
            std::memset(samples, 0, size_t(count) * 4);
        } else {
            // The output goes to the ring 24-bit aligned, once per cycle
            // whatever the number of entries (in place: source / 256 toward zero).
            audioInt32CopyShift(samples, samples, int(count));
        }
    }
    if (m_pDriverSM)
        if (ClientData* slot = m_pDriverSM->clientSlot(mAttachIndex))
            slot->mIOCycles = slot->mIOCycles.load() + 1;
}
