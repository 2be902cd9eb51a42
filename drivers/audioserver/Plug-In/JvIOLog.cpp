/*
 * Post formats a line into the slot at the head and raises a semaphore; the thread started by the
 * constructor wakes and has Flush write the lines from tail to head. Producers move only the head
 * and consumers only the tail, so the two sides share no lock. mProducing admits one producer at a
 * time, mConsumer one consumer.
 */
#include "drivers/audioserver/Plug-In/JvIOLog.h"

#include "platform/system/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <semaphore.h>
#include <thread>

namespace JvIOLog {
namespace {

struct Slot {
    int priority = 0;
    char text[kLineBytes];
};

// A single-consumer ring; producers serialise on a spin flag they only try.
class Queue {
public:
    Queue()
    {
        sem_init(&mWake, 0, 0);
        std::thread([this] { Run(); }).detach(); // lives as long as the process
    }

    [[nodiscard]] bool Post(int priority, const char* format, va_list args)
    {
        if (mProducing.test_and_set(std::memory_order_acquire)) {
            mDropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        const uint64_t head = mHead.load(std::memory_order_relaxed);
        // Both counters only grow, so their difference is the number of lines queued: head 70 and
        // tail 6 give 64, a full ring.
        const bool full = head - mTail.load(std::memory_order_acquire) >= kSlots;
        if (!full) {
            Slot& slot = mSlots[head % kSlots];
            slot.priority = priority;
            std::vsnprintf(slot.text, sizeof slot.text, format, args);
            // Stored after the text is complete; a consumer that sees the new head also sees the
            // whole line.
            mHead.store(head + 1, std::memory_order_release);
        }
        mProducing.clear(std::memory_order_release);
        if (full) {
            mDropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        sem_post(&mWake);
        return true;
    }

    void Flush()
    {
        std::lock_guard lock(mConsumer);
        for (uint64_t tail = mTail.load(std::memory_order_relaxed); tail != mHead.load(std::memory_order_acquire);
             ++tail) {
            const Slot& slot = mSlots[tail % kSlots];
            platform::log::Writef(platform::log::Channel::System, slot.priority, "%s", slot.text);
            // Moved on only after the line is written, because a producer may reuse the slot as
            // soon as it sees the new tail.
            mTail.store(tail + 1, std::memory_order_release);
        }
    }

    uint64_t Dropped() const { return mDropped.load(std::memory_order_relaxed); }

private:
    void Run()
    {
        for (;;) {
            // A signal can interrupt sem_wait, so a nonzero return means wait again.
            while (sem_wait(&mWake) != 0) {
            }
            Flush();
        }
    }

    Slot mSlots[kSlots];
    std::atomic<uint64_t> mHead{0};
    std::atomic<uint64_t> mTail{0};
    std::atomic_flag mProducing = ATOMIC_FLAG_INIT;
    std::atomic<uint64_t> mDropped{0};
    std::mutex mConsumer;
    sem_t mWake;
};

Queue& TheQueue()
{
    static Queue* queue = new Queue; // never destroyed: its thread outlives static destruction
    return *queue;
}

} // namespace

bool Post(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool posted = TheQueue().Post(priority, format, args);
    va_end(args);
    return posted;
}

void Flush() { TheQueue().Flush(); }

uint64_t Dropped() { return TheQueue().Dropped(); }

} // namespace JvIOLog
