// The MIDI byte paths of the shared MIDI block: a `Queue64K` put and get of
// the 4-byte slices the raw-MIDI transport takes per port and packet, and
// `MidiIO::putFrame` of an 8-byte packet (a filler skipped) with the reader
// keeping pace, in ns per call.
#include "drivers/kernel/driver/MidiSharedBlock.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void BM_Queue64KPutGet(benchmark::State& state)
{
    auto queue = std::make_unique<Queue64K>();
    queue->init();
    const char bytes[4] = {char(0x90), 0x3C, 0x64, char(0x80)};
    char out[4];
    for (auto _ : state) {
        benchmark::DoNotOptimize(queue->put(bytes, 4));
        benchmark::DoNotOptimize(queue->get(out, 4));
    }
    benchmark::DoNotOptimize(out);
}
BENCHMARK(BM_Queue64KPutGet);

void BM_MidiIOPutFrame(benchmark::State& state)
{
    auto io = std::make_unique<MidiIO>();
    io->init();
    const uint8_t packet[8] = {0x90, 0x3C, 0x64, kMidiFiller, 0x80, 0x3C, 0x00, 0xF8};
    MidiIOElement element{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(io->putFrame(packet, 8));
        while (io->get(&element)) {
        }
    }
    benchmark::DoNotOptimize(element);
}
BENCHMARK(BM_MidiIOPutFrame);

} // namespace
