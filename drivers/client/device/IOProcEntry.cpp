/*
 * Runs a device's client callbacks and guards their list while the IO thread walks it. Starting or
 * stopping an entry goes through the device's attachIOProc, which counts it; each walk then
 * reaches callIOProc, which skips stopped entries and picks the call's form from the sides that
 * have channels. List changes and walks share one busy flag.
 */
#include "drivers/client/device/IOProcEntry.h"
#include "drivers/tools/StepLog.h"

#include "drivers/client/device/IOProcList.h"
#include "drivers/client/device/QvOSXDevice.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/system/Log.h"
#include "platform/system/Sleep.h"

#include <syslog.h>

using platform::log::Channel;

IOProcEntry::IOProcEntry(QvOSXDevice* device, AudioDeviceIOProc proc, void* clientData)
    : m_pDevice(device), m_pIOProc(proc), m_pClientData(clientData)
{
}

bool IOProcEntry::hasIOProc(AudioDeviceIOProc proc) const
{
    // Logs at each comparison, so searches by IOProc belong off the IO thread.
    platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s 0x%p 0x%p\n", "hasIOProc m_pIOProc / inProc",
                          reinterpret_cast<void*>(m_pIOProc), reinterpret_cast<void*>(proc));
    return m_pIOProc == proc;
}

bool IOProcEntry::hasIOProcWithClientData(AudioDeviceIOProc proc, void* clientData) const
{
    return m_pIOProc == proc && m_pClientData == clientData;
}

void IOProcEntry::start()
{
    if (m_bStarted)
        return;
    // attachIOProc(true) searches the list and so takes a Change: a caller already holding the
    // list would spin here forever.
    m_bStarted = m_pDevice->attachIOProc(true);
}

void IOProcEntry::stop()
{
    if (!m_bStarted)
        return;
    // Cleared first, so a repeated stop does not lower the attach count twice. removeEntry calls
    // this holding the list, so the detach path must not take a Change.
    m_bStarted = false;
    logIfFailed(m_pDevice->attachIOProc(false), "attachIOProc");
}

void IOProcEntry::setStreamUsage(const AudioHardwareIOProcStreamUsage* usage, bool isInput)
{
    const bool on = usage->mNumberStreams > 0 && usage->mStreamIsOn[0] != 0;
    (isInput ? m_bInput : m_bOutput) = on;
    const char* text = isInput ? (on ? "enabled input" : "disable input") : (on ? "enabled output" : "disable output");
    platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s\n", text);
}

void IOProcEntry::getStreamUsage(AudioHardwareIOProcStreamUsage* usage, bool isInput) const
{
    QvIOTrace t("IOProcEntry::getStreamUsage", 0);
    t.trace("m_bInput, m_bOutput", int(m_bInput.load()), int(m_bOutput.load()));
    usage->mNumberStreams = 1;
    usage->mStreamIsOn[0] = (isInput ? m_bInput.load() : m_bOutput.load()) ? 1 : 0;
}

bool IOProcEntry::callIOProc(UInt32 first, const AudioTimeStamp* now, const AudioBufferList* in,
                             const AudioTimeStamp* inTime, AudioBufferList* out, const AudioTimeStamp* outTime,
                             const JvChannelSettings& outputSide)
{
    if (!m_bStarted)
        return false;
    // A stream usage switched off lasts until the entry's next cycle (stored
    // only when off: the usual cycle writes nothing here).
    if (!m_bInput.load(std::memory_order_relaxed))
        m_bInput = true;
    if (!m_bOutput.load(std::memory_order_relaxed))
        m_bOutput = true;
    AudioBufferList spare{};
    spare.mNumberBuffers = 1;
    // callIOProcs passes one buffer per side even for a missing direction, so a channel count of 0
    // marks it absent.
    const bool inputPresent = in && in->mNumberBuffers > 0 && in->mBuffers[0].mNumberChannels > 0;
    const bool outputPresent = out && out->mNumberBuffers > 0 && out->mBuffers[0].mNumberChannels > 0;
    OSStatus status = 0;
    uint64_t form = 0; // the call's form for the log: 0 IO, 1 IN, 2 OUT
    if (inputPresent && outputPresent) {
        status = m_pIOProc(first, now, in, inTime, out, outTime, m_pClientData);
    } else if (inputPresent) {
        spare.mBuffers[0].mNumberChannels = outputSide.iOutChannels;
        // One frame of 4-byte samples: 2 channels give 8 bytes, while mData stays null.
        spare.mBuffers[0].mDataByteSize = 4 * outputSide.iOutChannels;
        status = m_pIOProc(first, now, in, inTime, &spare, outTime, m_pClientData);
        form = 1;
    } else {
        spare.mNumberBuffers = 0;
        status = m_pIOProc(first, now, &spare, inTime, out, outTime, m_pClientData);
        form = 2;
    }
    // Called on the IO thread: the error goes to the device's IO event log,
    // which a thread off the real-time path writes to the log.
    if (status != 0)
        m_pDevice->mIOEvents.post(IOEventLog::kIOProcStatus, form, uint32_t(status));
    return status == 0;
}

// ---- IOProcList ----------------------------------------------------------------------------

IOProcList::Change::Change(IOProcList& list) : mList(list), mAllowed(true)
{
    // A change from inside an IOProc would wait for the very walk it runs in, which could then
    // never end.
    if (list.walkedByThisThread()) {
        mAllowed = false;
        return;
    }
    for (;;) {
        // Reset on each pass, because a failed exchange overwrites it with the value found.
        int expected = 0;
        if (list.mBusy.compare_exchange_weak(expected, 1, std::memory_order_acquire))
            break;
        platform::Yield();
    }
}

IOProcList::Change::~Change()
{
    // A refused change never took the flag; clearing it would let another thread change the list
    // mid-walk.
    if (mAllowed)
        mList.mBusy.store(0, std::memory_order_release);
}

IOProcList::~IOProcList()
{
    for (IOProcEntry* entry : mEntries)
        delete entry;
}

void IOProcList::erase(size_t index)
{
    // Deletion does not stop the entry: removeEntry stops it beforehand, or the device's attach
    // count would stay one too high.
    IOProcEntry* entry = mEntries[index];
    mEntries.erase(mEntries.begin() + std::ptrdiff_t(index));
    delete entry;
}

void IOProcList::clear()
{
    for (IOProcEntry* entry : mEntries)
        delete entry;
    mEntries.clear();
}
