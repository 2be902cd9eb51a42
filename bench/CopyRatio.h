#pragma once
// Times a piece of work beside a copy of the same bytes in the same run:
// each benchmark iteration runs the work a batch of times, then a memcpy of
// `copyBytes` the same number of times, so the machine's load falls on both
// alike. The benchmark's time is one batch's; the counters give the work's
// time per call (call_ns), the copy's (copy_ns) and their ratio (vs_copy). For
// work that reads and writes different amounts (packed 24-bit against 32-bit
// words), copyBytes is the larger side: the copy reads and writes that many
// bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace talvobench {

template <class Work> void TimeAgainstCopy(benchmark::State& state, size_t copyBytes, Work&& work, int batch = 32)
{
    std::vector<char> from(copyBytes, 1), to(copyBytes);
    double workNs = 0, copyNs = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i) {
            work();
            benchmark::ClobberMemory();
        }
        const auto middle = Clock::now();
        for (int i = 0; i < batch; ++i) {
            std::memcpy(to.data(), from.data(), copyBytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        const auto end = Clock::now();
        const double w = std::chrono::duration<double, std::nano>(middle - start).count();
        workNs += w;
        copyNs += std::chrono::duration<double, std::nano>(end - middle).count();
        state.SetIterationTime(w / 1e9);
    }
    const double calls = double(state.iterations()) * batch;
    if (calls > 0) {
        state.counters["call_ns"] = workNs / calls;
        state.counters["copy_ns"] = copyNs / calls;
        state.counters["vs_copy"] = copyNs > 0 ? workNs / copyNs : 0;
    }
}

} // namespace talvobench
