// A stress of the multi-writer ring (plugin/util) as the optimised build
// runs it: its writers' straight-through path, real threads, on one core
// and on several. A ring of 8 slots and 256 bytes, records of 16 bytes;
// each writer keeps at most `inFlight` records waiting (it writes the next
// only once the reader handed enough of its own back), so the records
// waiting (at most 6 in the runs below) never fill the ring (7 records, 16
// of this size), and every refusal is one with room. Each refusal is counted
// with the records waiting at that moment (the writers' counts read right
// after it). The reader checks every record whole and in its writer's order.
//
// The reader hands a writer's record back once it released it, or (the
// fourth argument) already once it took it, so that the writer's next
// reservation races with the reader's release of its room.
//
// Arguments: writers, records in flight per writer, one core (1) or all,
// handed back at the take (1) or at the release. Each run lasts
// TALVO_RING_STRESS_MS milliseconds (default 2000).
#include "plugin/util/MultiWriterRing.h"
#include "plugin/util/testing/TwoWriterRingRun.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

struct Tag {
    uint32_t writer = 0;
    uint32_t number = 0;
};
using Ring = CMultiWriterRing<Tag>;

constexpr uint32_t kSlots = 8;
constexpr uint32_t kArea = 256;
constexpr uint32_t kRecordBytes = 16;
constexpr int kMaxWriters = 8;

uint8_t Pattern(uint32_t writer, uint32_t number, uint32_t at) { return uint8_t(writer * 31 + number * 7 + at); }

// Pins the calling thread to the first core this process may use.
void PinToOneCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            return;
        }
}

uint64_t RunMs()
{
    const char* text = std::getenv("TALVO_RING_STRESS_MS");
    const long ms = text ? std::atol(text) : 0;
    return ms > 0 ? uint64_t(ms) : 2000;
}

struct alignas(64) WriterCounts {
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> released{0};
};

void BM_MultiWriterRingStress(benchmark::State& state)
{
    const int writers = int(state.range(0));
    const uint64_t inFlight = uint64_t(state.range(1));
    const bool oneCore = state.range(2) != 0;
    const bool backAtTake = state.range(3) != 0;
    const auto runFor = std::chrono::milliseconds(RunMs());

    uint64_t written = 0, refusals = 0, worstWaiting = 0, damaged = 0;
    for (auto _ : state) {
        Ring ring(kSlots, kArea);
        WriterCounts counts[kMaxWriters];
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> refused{0}, mostWaiting{0}, bad{0};

        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w)
            threads.emplace_back([&, w] {
                if (oneCore)
                    PinToOneCore();
                WriterCounts& mine = counts[w];
                uint32_t number = 0;
                while (!stop.load(std::memory_order_relaxed)) {
                    if (mine.written.load(std::memory_order_relaxed) -
                            mine.released.load(std::memory_order_acquire) >=
                        inFlight) {
                        std::this_thread::yield();
                        continue;
                    }
                    const bool ok = ring.Write(kRecordBytes, [&](Ring::Slot& slot) {
                        slot.record = Tag{uint32_t(w), number};
                        for (uint32_t i = 0; i < kRecordBytes; ++i)
                            slot.bytes[i] = Pattern(uint32_t(w), number, i);
                    });
                    if (ok) {
                        mine.written.fetch_add(1, std::memory_order_relaxed);
                        ++number;
                        continue;
                    }
                    // The records waiting at the refusal: every writer's
                    // written less handed back, read right after it (one
                    // more each at most when handed back at the take).
                    uint64_t waiting = 0;
                    for (int k = 0; k < writers; ++k)
                        waiting += counts[k].written.load() - counts[k].released.load();
                    refused.fetch_add(1);
                    uint64_t most = mostWaiting.load();
                    while (waiting > most && !mostWaiting.compare_exchange_weak(most, waiting)) {
                    }
                }
            });
        threads.emplace_back([&] {
            if (oneCore)
                PinToOneCore();
            uint32_t next[kMaxWriters] = {};
            for (;;) {
                const bool last = stop.load(std::memory_order_acquire);
                bool took = false;
                while (const Ring::Slot* slot = ring.Peek()) {
                    const Tag tag = slot->record;
                    bool whole = tag.writer < uint32_t(writers) && tag.number == next[tag.writer] &&
                                 slot->size == kRecordBytes;
                    for (uint32_t i = 0; whole && i < kRecordBytes; ++i)
                        whole = slot->bytes[i] == Pattern(tag.writer, tag.number, i);
                    if (!whole)
                        bad.fetch_add(1);
                    const uint32_t writer = tag.writer < uint32_t(writers) ? tag.writer : 0;
                    next[writer] = tag.number + 1;
                    if (backAtTake)
                        counts[writer].released.fetch_add(1, std::memory_order_release);
                    ring.Release();
                    if (!backAtTake)
                        counts[writer].released.fetch_add(1, std::memory_order_release);
                    took = true;
                }
                if (last && !ring.Pending())
                    break;
                if (!took)
                    std::this_thread::yield();
            }
        });

        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(runFor);
        stop = true;
        for (std::thread& thread : threads)
            thread.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

        for (int w = 0; w < writers; ++w)
            written += counts[w].written.load();
        refusals += refused.load();
        worstWaiting = std::max<uint64_t>(worstWaiting, mostWaiting.load());
        damaged += bad.load();
    }
    state.counters["records"] = double(written);
    state.counters["refusals"] = double(refusals);
    state.counters["most_waiting_at_refusal"] = double(worstWaiting);
    state.counters["damaged"] = double(damaged);
    state.counters["records_per_s"] = benchmark::Counter(double(written), benchmark::Counter::kIsRate);
}

// writers, records in flight per writer, one core, handed back at the take
BENCHMARK(BM_MultiWriterRingStress)
    ->Args({2, 1, 1, 0})
    ->Args({2, 1, 0, 0})
    ->Args({2, 1, 1, 1})
    ->Args({2, 1, 0, 1})
    ->Args({3, 1, 1, 1})
    ->Args({3, 1, 0, 1})
    ->Args({6, 1, 1, 0})
    ->Args({6, 1, 0, 0})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Two writers on two cores (the first two this process may use), as the
// ring's test runs them: a writer thread waiting until each record is taken,
// the reader writing one of its own whenever none waits; at most three
// records reserved, so every refusal is one with room. Argument: the byte
// area (0: slots alone, records of no bytes; else 16-byte records).
void BM_TwoWritersOnTwoCores(benchmark::State& state)
{
    ringrun::TwoWriterSetup setup;
    setup.area = uint32_t(state.range(0));
    setup.recordBytes = setup.area ? kRecordBytes : 0;
    setup.runFor = std::chrono::milliseconds(RunMs());
    ringrun::TwoWriterCounts total;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const ringrun::TwoWriterCounts counts = ringrun::RunTwoWriters(setup);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        total.written += counts.written;
        total.ofThread += counts.ofThread;
        total.refusedWithRoom += counts.refusedWithRoom;
        total.damaged += counts.damaged;
    }
    state.counters["records"] = double(total.written);
    state.counters["of_the_writer_thread"] = double(total.ofThread);
    state.counters["refusals_with_room"] = double(total.refusedWithRoom);
    state.counters["damaged"] = double(total.damaged);
    state.counters["records_per_s"] = benchmark::Counter(double(total.written), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TwoWritersOnTwoCores)->Arg(0)->Arg(kArea)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
