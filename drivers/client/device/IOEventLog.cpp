/*
 * Carries events from the IO cycle to the log through a fixed ring, so that posting neither locks,
 * allocates nor writes text. post fills a slot and moves mHead; report, called later from
 * elsewhere, empties the slots, moves mTail and has write turn each record into its message.
 * Posting must come from one thread at a time, as mHead is read and stored in separate steps.
 */
#include "drivers/client/device/IOEventLog.h"

#include "platform/system/Log.h"

#include <cstdint>
#include <syslog.h>

using platform::log::Channel;

void IOEventLog::post(Kind kind, uint64_t a, uint64_t b)
{
    // Counted before the test for room, so the count includes events that are left out.
    mCounts[kind].fetch_add(1, std::memory_order_relaxed);
    const uint64_t head = mHead.load(std::memory_order_relaxed);
    // Head and tail only count up, and their difference is the number of waiting records. The
    // acquire pairs with the release in report, so a slot is reused only after it was copied.
    if (head - mTail.load(std::memory_order_acquire) >= kRecords) {
        mLeftOut.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    mRecords[head % kRecords] = {kind, a, b};
    // Publishes the record, so it must follow the write to the slot.
    mHead.store(head + 1, std::memory_order_release);
}

size_t IOEventLog::report()
{
    // A second caller returns at once instead of waiting, which keeps a single reader on mTail.
    if (mReporting.test_and_set(std::memory_order_acquire))
        return 0;
    size_t written = 0;
    // Read once, so events posted meanwhile wait for the next report and the loop is sure to end.
    const uint64_t head = mHead.load(std::memory_order_acquire);
    for (uint64_t tail = mTail.load(std::memory_order_relaxed); tail != head; ++tail) {
        const Record record = mRecords[tail % kRecords];
        // The slot is given back before the slow log call, which works on the copy.
        mTail.store(tail + 1, std::memory_order_release);
        write(record);
        ++written;
    }
    // Reads and clears in one step, so an event left out at this moment is not lost from the
    // count.
    if (const uint64_t leftOut = mLeftOut.exchange(0, std::memory_order_relaxed)) {
        platform::log::Writef(Channel::System, LOG_WARNING,
                              "XRLIB: %llu IO cycle events left out: more came between two reports than the %zu "
                              "kept\n",
                              static_cast<unsigned long long>(leftOut), kRecords);
        ++written;
    }
    mReporting.clear(std::memory_order_release);
    return written;
}

void IOEventLog::write(const Record& r)
{
    switch (r.kind) {
    case kIOProcStatus: {
        static constexpr const char* kForms[] = {"IO: m_pIOProc returned status osStatus",
                                                 "IN: m_pIOProc returned status osStatus",
                                                 "OUT: m_pIOProc returned status osStatus"};
        platform::log::Writef(Channel::System, LOG_NOTICE, "XRLIB: %s 0x%X\n", kForms[r.a < 3 ? r.a : 0],
                              unsigned(r.b));
        break;
    }
    // b packs two channel counts, the buffer's in the upper 32 bits: 0x200000004 prints 2 and 4.
    case kBufferWidth:
        if (r.a == 0)
            platform::log::Writef(Channel::Console, LOG_INFO,
                                  "mAudioBufferIn.mBufferChannels:%d != mpAudioSM_In->mChannelsPerFrame:%d\n",
                                  int(r.b >> 32), int(uint32_t(r.b)));
        else
            platform::log::Writef(Channel::Console, LOG_INFO,
                                  "mAudioBufferOut.mBufferChannels != mpAudioSM_Out->mChannelsPerFrame\n");
        break;
    case kOverload:
        platform::log::Writef(Channel::System, LOG_ALERT,
                              "TimestampFilter::calcSleepNanos -> detected application caused overload (%d)\n",
                              int(r.a));
        break;
    case kEarlyCycle:
        platform::log::Writef(Channel::System, LOG_ALERT,
                              "ALERT TimestampFilter::calcSleepNanos nAvailableFrames(%d) >= mBufferSize(%d) while "
                              "!bWasBufferswitch\n",
                              int(r.a), int(r.b));
        break;
    case kRelaidCycle:
        platform::log::Writef(Channel::System, LOG_WARNING, "XRLIB: %s\n",
                              r.a == 0 ? "input ring laid out again during an IO cycle: its input handed on as silence"
                                       : "output ring laid out again during an IO cycle: its output taken back");
        break;
    case kFrameSizeTaken:
        platform::log::Writef(Channel::System, LOG_WARNING, "On USB Proc, change framesize from %d to %d\n",
                              int(r.a), int(r.b));
        break;
    case kStartStopRefused:
        platform::log::Writef(Channel::System, LOG_ERR, "XRLIB: %s\n",
                              "too many IOProc starts and stops from inside one IO cycle");
        break;
    case kCallRefused:
        // a is the address of a text read only now, so it must outlive the post, as a string
        // literal does.
        platform::log::Writef(Channel::System, LOG_ERR, "XRLIB: %s from inside an IOProc refused (client %p)\n",
                              reinterpret_cast<const char*>(uintptr_t(r.a)),
                              reinterpret_cast<const void*>(uintptr_t(r.b)));
        break;
    case kKinds:
        break;
    }
}
