#pragma once
// Two writers on one ring at once, as the product's rings are used: a writer
// thread that writes a record and waits until the reader took it, and the
// reader's own thread, which writes a record of its own whenever none of its
// own waits and takes every record published. At most three records are
// reserved at any moment (one of each writer and the one being released),
// far below the ring's room, so every refusal is a refusal with room.
//
// Both threads may be pinned to the first two cores the process may use:
// beside other work there, each is stopped at arbitrary points between the
// ring's shared accesses. Used by the ring's test (a bounded run, in the
// sanitizer builds) and by its stress benchmark (a timed run, optimised).
#include "plugin/util/MultiWriterRing.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace ringrun {

struct TwoWriterSetup {
    uint32_t area = 0;        // the byte area (0: a ring of slots alone)
    uint32_t recordBytes = 0; // each record's run (0 without an area)
    std::chrono::milliseconds runFor{0}; // real time: on shared cores a hand-over may wait a time slice
    bool twoCores = true; // both threads on the first two cores the process may use
};

struct TwoWriterCounts {
    uint64_t written = 0;         // records of both writers
    uint64_t ofThread = 0;        // of those, the writer thread's
    uint64_t refusedWithRoom = 0; // every refusal, of either writer
    uint64_t damaged = 0;         // records taken out of order, torn or of no writer
};

// The first two cores of those the process may use (-1 where it may use
// fewer), found before either thread is pinned (a thread inherits its
// creator's cores).
struct TwoCores {
    int first = -1, second = -1;
};
inline TwoCores FirstTwoCores()
{
    TwoCores cores;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return cores;
    for (int cpu = 0; cpu < CPU_SETSIZE && cores.second < 0; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            (cores.first < 0 ? cores.first : cores.second) = cpu;
    return cores;
}

inline void PinTo(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

inline uint8_t Pattern(uint8_t writer, uint32_t number, uint32_t at) { return uint8_t(writer * 31 + number * 7 + at); }

// Runs the two writers; the calling thread is the reader and second writer.
// Restores the caller's cores afterwards.
inline TwoWriterCounts RunTwoWriters(const TwoWriterSetup& setup)
{
    struct Tag {
        uint8_t writer = 0xFF;
        uint32_t number = 0;
    };
    using Ring = CMultiWriterRing<Tag>;
    Ring ring(8, setup.area);
    const uint32_t size = setup.area ? setup.recordBytes : 0;

    std::atomic<uint64_t> takenOfThread{0}; // the writer thread's records taken
    std::atomic<uint64_t> refusedOfThread{0};
    std::atomic<bool> stop{false};
    auto write = [&](uint8_t writer, uint32_t number) {
        return ring.Write(size, [&](Ring::Slot& slot) {
            slot.record = Tag{writer, number};
            for (uint32_t i = 0; i < size; ++i)
                slot.bytes[i] = Pattern(writer, number, i);
        });
    };

    cpu_set_t callers;
    CPU_ZERO(&callers);
    const bool restore = sched_getaffinity(0, sizeof callers, &callers) == 0;
    const TwoCores cores = setup.twoCores && restore ? FirstTwoCores() : TwoCores{};
    PinTo(cores.second < 0 ? -1 : cores.first);
    std::thread writer([&] {
        PinTo(cores.second);
        uint64_t written = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (!write(1, uint32_t(written))) {
                refusedOfThread.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            ++written;
            while (takenOfThread.load(std::memory_order_acquire) < written && !stop.load(std::memory_order_relaxed)) {
            }
        }
    });

    TwoWriterCounts counts;
    const auto end = std::chrono::steady_clock::now() + setup.runFor;
    uint32_t next[2] = {};
    uint32_t ownWritten = 0;
    bool ownWaiting = false;
    for (bool done = false; !done;) {
        for (int round = 0; round < 256; ++round) {
            if (!ownWaiting) {
                if (write(0, ownWritten)) {
                    ++ownWritten;
                    ownWaiting = true;
                } else {
                    ++counts.refusedWithRoom;
                }
            }
            while (const Ring::Slot* slot = ring.Peek()) {
                const Tag tag = slot->record;
                bool whole = tag.writer < 2 && tag.number == next[tag.writer] && slot->size == size;
                for (uint32_t i = 0; whole && i < size; ++i)
                    whole = slot->bytes[i] == Pattern(tag.writer, tag.number, i);
                counts.damaged += !whole;
                ring.Release();
                if (tag.writer < 2)
                    next[tag.writer] = tag.number + 1;
                if (tag.writer == 1)
                    takenOfThread.fetch_add(1, std::memory_order_release);
                else
                    ownWaiting = false;
            }
        }
        done = std::chrono::steady_clock::now() >= end;
    }
    stop.store(true, std::memory_order_relaxed);
    writer.join();
    // What the writer thread wrote last (if anything) waits still: take it.
    while (const Ring::Slot* slot = ring.Peek()) {
        const uint8_t tagWriter = slot->record.writer;
        counts.damaged += tagWriter > 1;
        ring.Release();
        if (tagWriter == 1)
            takenOfThread.fetch_add(1, std::memory_order_relaxed);
    }
    counts.ofThread = takenOfThread.load();
    counts.written = counts.ofThread + ownWritten;
    counts.refusedWithRoom += refusedOfThread.load();
    if (restore)
        sched_setaffinity(0, sizeof callers, &callers);
    return counts;
}

} // namespace ringrun
