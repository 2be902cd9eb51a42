// One IO cycle of the host through the driver's entries (zero time stamp,
// then the read and write operations of 256 frames) on rings in memory, with
// 2 and 6 channels, beside a copy of the same bytes in the same run; and a
// look-up in an object map of 256 entries. A cycle at 48 kHz lasts 5.3 ms.
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/audioserver/Plug-In/testing/RingDevice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr UInt32 kFrames = 256;
constexpr double kPeriodNs = 1e9 * kFrames / 48000.0;

void BM_HostIOCycle(benchmark::State& state)
{
    const unsigned channels = unsigned(state.range(0));
    auto* device = new audioserver::test::RingDevice; // the map owns it once mapped
    device->Configure(channels, channels, channels, channels);
    device->MarkAttached();
    device->JvASPlugInObject::Activate();
    const AudioObjectID id = device->GetObjectID();
    JvASPlugInObjectMap::MapObject(id, device);
    AudioServerPlugInDriverRef driver = gAudioServerPlugInDriverRef;
    AudioServerPlugInDriverInterface& calls = **driver;

    std::vector<int32_t> input(kFrames * channels), output(kFrames * channels, 1 << 8);
    std::vector<int32_t> copyFrom(2 * kFrames * channels, 3), copyTo(2 * kFrames * channels);
    AudioServerPlugInIOCycleInfo cycle{};
    uint64_t position = 0;
    double copyNs = 0, cycleNs = 0;
    for (auto _ : state) {
        device->KernelWroteInput(position + kFrames); // the kernel's side, not timed
        device->Output().mKernelOutputPos.store(position);
        cycle.mInputTime.mSampleTime = Float64(position);
        cycle.mOutputTime.mSampleTime = Float64(position + 2 * kFrames);
        const auto start = std::chrono::steady_clock::now();
        Float64 sample;
        UInt64 host, seed;
        calls.GetZeroTimeStamp(driver, id, 0, &sample, &host, &seed);
        calls.DoIOOperation(driver, id, 0, 0, kAudioServerPlugInIOOperationReadInput, kFrames, &cycle, input.data(),
                            nullptr);
        calls.DoIOOperation(driver, id, 0, 0, kAudioServerPlugInIOOperationWriteMix, kFrames, &cycle, output.data(),
                            nullptr);
        const auto middle = std::chrono::steady_clock::now();
        std::memcpy(copyTo.data(), copyFrom.data(), copyTo.size() * sizeof(int32_t));
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
        cycleNs += std::chrono::duration<double, std::nano>(middle - start).count();
        copyNs += std::chrono::duration<double, std::nano>(end - middle).count();
        position += kFrames;
    }
    const double n = double(state.iterations());
    state.counters["cycle_ns"] = cycleNs / n;
    state.counters["memcpy_ns"] = copyNs / n;
    state.counters["vs_memcpy"] = copyNs > 0 ? cycleNs / copyNs : 0;
    state.counters["share_of_period_%"] = 100.0 * cycleNs / n / kPeriodNs;
    state.counters["underruns"] = device->InputUnderruns() + device->OutputUnderruns();
    JvASPlugInObjectMap::ReleaseObject(device);
}
// The machine is shared: the median of repetitions is the figure to read.
BENCHMARK(BM_HostIOCycle)->Arg(2)->Arg(6)->UseManualTime()->Repetitions(7)->ReportAggregatesOnly(true);

class Entry : public JvASPlugInObject {
public:
    explicit Entry(AudioObjectID id) : JvASPlugInObject(id, kAudioObjectClassID, kAudioObjectClassID, 1) {}
};

void BM_ObjectMapLookup256(benchmark::State& state)
{
    std::vector<AudioObjectID> ids;
    for (int i = 0; i < 256; ++i) {
        const AudioObjectID id = JvASPlugInObjectMap::GetNextObjectID();
        JvASPlugInObjectMap::MapObject(id, new Entry(id));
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
