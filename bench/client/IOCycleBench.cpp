// One IO cycle through the device library: onUSBProc with one IOProc, 256
// frames, 6 input and 2 output channels, the kernel's side of the rings
// played by the benchmark; beside it, in the same run, a memcpy of the cycle's
// bytes (vs_copy), and the cycle's steps one by one (part_*_ns). The counter
// "share" is the cycle's part of the 5.8 ms buffer period at 44.1 kHz.
#include "drivers/client/device/testing/StubCycleDevice.h"
#include "platform/system/FileRoot.h"
#include "platform/system/HostClock.h"

#include "bench/CopyRatio.h"
#include "drivers/common/SampleConverters.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned kFrames = 256;
constexpr unsigned kIn = clienttest::StubCycleDevice::kIn;
constexpr unsigned kOut = clienttest::StubCycleDevice::kOut;
constexpr double kBufferPeriodNs = 1e9 * kFrames / 44100;

// ns per call of `work`, over a batch.
template <class Work> double perCall(Work&& work)
{
    constexpr int kCalls = 512;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
        work();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kCalls;
}

// Where one cycle's time goes: each step of onUSBProc run alone on the same
// device and rings, right after the whole cycles (part_*_ns counters).
void breakDown(benchmark::State& state, QvOSXDevice& device)
{
    AudioSM* in = device.mpAudioSM_In;
    AudioSM* out = device.mpAudioSM_Out;
    int32_t* inBuffer = device.mAudioBufferIn.mHWBuffer;
    int32_t* outBuffer = device.mAudioBufferOut.mHWBuffer;
    uint64_t position = out->mClientFramePos.load();
    uint64_t hostTime = 0;
    // As the cycle reads: with the geometry it read once, bounded by its
    // buffer, then the frames' time and the check that the ring still holds them.
    const AudioRingGeometry inShape = in->geometry();
    state.counters["part_ring_read_ns"] = perCall([&] {
        in->mFramePos = in->mFramePos.load() + kFrames;
        // Only the read's cost is measured; the cycle itself acts on its answer.
        benchmark::DoNotOptimize(
            in->readInto(inShape, position, inBuffer, kFrames, kIn * AudioIOBuffer::kMaxFrames, audioInt32CopySet));
        hostTime = in->hostTimeOf(position);
        position += kFrames;
        benchmark::DoNotOptimize(in->stillHolds(inShape, position));
    });
    uint64_t sampleTime = position;
    state.counters["part_timestamps_ns"] = perCall([&] {
        const uint64_t now = AudioGetCurrentHostTime();
        device.mTimestampFilter.updateTimestampsAt(now, sampleTime, sampleTime + kFrames, now);
        benchmark::DoNotOptimize(device.mTimestampFilter.calcSleepNanos(0, true));
        sampleTime += kFrames;
    });
    // The inputs' exclusive owner straddles a cache line of the state block:
    // the exact read takes a bus lock, the zero test the cycle uses does not.
    const SharedU64& owner = device.m_pDriverSM->mInputsExclusiveOwner;
    state.counters["part_owner_locked_read_ns"] = perCall([&] { benchmark::DoNotOptimize(owner.load()); });
    state.counters["part_owner_zero_test_ns"] = perCall([&] { benchmark::DoNotOptimize(owner.readsZero()); });
    state.counters["part_list_walk_ns"] =
        perCall([&] { benchmark::DoNotOptimize(device.mIOProcList.walk([](IOProcEntry&) {})); });
    AudioBufferList input{1, {{kIn, kFrames * 4 * kIn, inBuffer}}};
    AudioBufferList output{1, {{kOut, kFrames * 4 * kOut, outBuffer}}};
    const AudioTimeStamp stamp{};
    state.counters["part_ioproc_ns"] =
        perCall([&] {
        clienttest::StubCycleDevice::CopyFirstPair(kFrames, &stamp, &input, &stamp, &output, &stamp, nullptr);
    });
    state.counters["part_ioprocs_with_output_scale_ns"] = perCall([&] { device.callIOProcs(0, kFrames); });
    state.counters["part_output_scale_ns"] =
        perCall([&] { audioInt32CopyShift(outBuffer, outBuffer, int(kFrames * kOut)); });
    // As the cycle writes: from the position it read, moved by compare-exchange.
    const AudioRingGeometry outShape = out->geometry();
    state.counters["part_ring_write_ns"] = perCall([&] {
        // Only the write's cost is measured; the cycle itself acts on its answer.
        benchmark::DoNotOptimize(out->writeFramesFrom(outShape, out->getFramePos(), outBuffer, kFrames,
                                                      kOut * AudioIOBuffer::kMaxFrames, 0, audioInt32CopySet));
    });
}

void BM_IOCycle(benchmark::State& state)
{
    char root[] = "/tmp/talvo-bench-XXXXXX";
    if (!mkdtemp(root)) {
        state.SkipWithError("no temporary root");
        return;
    }
    platform::fs::SetRoot(root);
    {
        clienttest::StubCycleDevice stub;
        if (!stub.ready()) {
            state.SkipWithError("device set-up failed");
        } else {
            const size_t cycleBytes = size_t(kFrames) * (kIn + kOut) * 4;
            talvobench::TimeAgainstCopy(state, cycleBytes, [&] {
                stub.deliver(kFrames);
                benchmark::DoNotOptimize(stub.device().onUSBProc(true));
            });
            if (state.iterations() > 0)
                state.counters["share"] = state.counters["call_ns"] / kBufferPeriodNs;
            breakDown(state, stub.device());
            state.SetLabel("onUSBProc, 256 frames, 6 in, 2 out");
        }
    }
    std::string command = std::string("rm -rf ") + root;
    std::system(command.c_str());
}
BENCHMARK(BM_IOCycle)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MemcpyOfTheCycleBytes(benchmark::State& state)
{
    const size_t bytes = size_t(kFrames) * (kIn + kOut) * 4;
    std::vector<char> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyOfTheCycleBytes);

} // namespace
