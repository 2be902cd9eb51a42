// One IO cycle of the host through the driver's entries (zero time stamp,
// then the read and write operations of 256 frames) on rings in memory, with
// 2 and 6 channels, and with the output ring laid out for the other width
// (the write frame by frame), beside a copy of the same bytes in the same
// run; and a look-up in an object map of 256 entries. A cycle at 48 kHz
// lasts 5.3 ms.
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/audioserver/Plug-In/testing/HostIOCycle.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr UInt32 kFrames = 256;
constexpr double kPeriodNs = 1e9 * kFrames / 48000.0;

// Arguments: the host's channels, and the output ring's when another
// client had it laid out for another width (0: the host's).
void BM_HostIOCycle(benchmark::State& state)
{
    const unsigned channels = unsigned(state.range(0));
    audioserver::test::HostIOCycle io(new audioserver::test::RingDevice, channels, kFrames);
    if (const unsigned ringChannels = unsigned(state.range(1)))
        io.Device().Output().init(ringChannels, 48000);
    std::vector<int32_t> copyFrom(2 * kFrames * channels, 3), copyTo(2 * kFrames * channels);
    double copyNs = 0, cycleNs = 0;
    for (auto _ : state) {
        io.PlayKernel(); // not timed
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(io.Run());
        const auto middle = std::chrono::steady_clock::now();
        std::memcpy(copyTo.data(), copyFrom.data(), copyTo.size() * sizeof(int32_t));
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
        cycleNs += std::chrono::duration<double, std::nano>(middle - start).count();
        copyNs += std::chrono::duration<double, std::nano>(end - middle).count();
    }
    const double n = double(state.iterations());
    state.counters["cycle_ns"] = cycleNs / n;
    state.counters["memcpy_ns"] = copyNs / n;
    state.counters["vs_memcpy"] = copyNs > 0 ? cycleNs / copyNs : 0;
    state.counters["share_of_period_%"] = 100.0 * cycleNs / n / kPeriodNs;
    state.counters["underruns"] = io.Device().InputUnderruns() + io.Device().OutputUnderruns();
}
// The machine is shared: the median of repetitions is the figure to read.
BENCHMARK(BM_HostIOCycle)
    ->Args({2, 0})
    ->Args({6, 0})
    ->Args({2, 6})
    ->Args({6, 2})
    ->UseManualTime()
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

class Entry : public JvASPlugInObject {
public:
    explicit Entry(AudioObjectID id) : JvASPlugInObject(id, kAudioObjectClassID, kAudioObjectClassID, 1) {}
};

void BM_ObjectMapLookup256(benchmark::State& state)
{
    std::vector<AudioObjectID> ids;
    for (int i = 0; i < 256; ++i) {
        const AudioObjectID id = JvASPlugInObjectMap::GetNextObjectID();
        if (!JvASPlugInObjectMap::MapObject(id, new Entry(id))) {
            state.SkipWithError("an object was not mapped");
            return;
        }
        ids.push_back(id);
    }
    size_t next = 0;
    for (auto _ : state) {
        JvASPlugInObject* object = JvASPlugInObjectMap::CopyObjectByObjectID(ids[next]);
        benchmark::DoNotOptimize(object);
        JvASPlugInObjectMap::ReleaseObject(object);
        next = (next + 97) % ids.size();
    }
}
BENCHMARK(BM_ObjectMapLookup256)->Repetitions(7)->ReportAggregatesOnly(true);

} // namespace
