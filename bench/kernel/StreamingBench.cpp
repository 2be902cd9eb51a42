// Sample paths of the kernel driver's streaming code: PCM coders and output
// mixers per USB frame, DMA converters per transport packet in every tier.
// The coders and mixers run beside a copy of the same bytes (the larger of
// wire and sample bytes): vs_copy; items_per_second = packets (DMA converters).
#include "drivers/kernel/streaming/OutputMixers.h"
#include "drivers/kernel/streaming/PcmCoders.h"
#include "drivers/kernel/streaming/dma/DMAConverter.h"

#include "bench/CopyRatio.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The fixed seed makes every call with the same n return the same bytes, so runs, and the tiers of
// one DMA member, are timed on equal input.
std::vector<uint8_t> RandomBytes(size_t n)
{
    std::mt19937 random(1234);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

// One full-speed frame of a 96 kHz stream: 96 sample frames.
constexpr uint32_t kFramesPerUsbFrame = 96;

void BM_Decoder(benchmark::State& state, PcmDecoder decoder, uint32_t bytesPerFrame)
{
    // A 2-channel 16-bit stream has 4 bytes per frame, so 96 * 4 = 384 wire bytes per call.
    const uint32_t bytes = kFramesPerUsbFrame * bytesPerFrame;
    auto wire = RandomBytes(bytes);
    // One 32-bit element per wire byte leaves room to spare, since a sample takes at least two
    // bytes in the formats registered below.
    std::vector<int32_t> samples(bytes);
    _USB_DEC_DATA data{samples.data(), wire.data(), bytes};
    // An untimed first call learns how many samples come out; times 4 gives bytes. With 384 wire
    // bytes and 192 samples, 768 bytes are written, so the copy beside it moves 768 rather than
    // 384.
    const uint32_t written = decoder(&data) * 4;
    talvobench::TimeAgainstCopy(state, std::max(bytes, written), [&] { benchmark::DoNotOptimize(decoder(&data)); });
}

void BM_Encoder(benchmark::State& state, PcmEncoder encoder, uint32_t bytesPerFrame)
{
    const uint32_t bytes = kFramesPerUsbFrame * bytesPerFrame;
    // Four source bytes per wire byte, that is one 32-bit sample for each byte to be written, more
    // than an encoder of two or more bytes per sample reads.
    auto samples = RandomBytes(bytes * 4);
    std::vector<char> wire(bytes);
    // Only the returned sample count is wanted here. Both buffers are null, so an encoder
    // registered below has to work out its count from the byte length without touching them.
    const uint32_t read = encoder(nullptr, nullptr, bytes) * 4;
    talvobench::TimeAgainstCopy(state, std::max(bytes, read), [&] {
        benchmark::DoNotOptimize(encoder(wire.data(), reinterpret_cast<const int*>(samples.data()), bytes));
    });
}

void BM_Mixer(benchmark::State& state, OutputMixer mixer, uint32_t channels)
{
    // The mixer gets this buffer writable and it is not refilled between calls, so a later call
    // starts from whatever the earlier one left there.
    auto samples = RandomBytes(kFramesPerUsbFrame * channels * 4);
    // The tables have 32 entries whatever the channel count, well above the 2 to 6 channels
    // registered below.
    JV_Fraction left[32];
    JV_Fraction right[32];
    char routing[32] = {};
    for (int i = 0; i < 32; ++i) {
        left[i] = {1, 2};
        right[i] = {3, 4};
    }
    talvobench::TimeAgainstCopy(state, samples.size(), [&] {
        mixer(reinterpret_cast<uint32_t*>(samples.data()), kFramesPerUsbFrame, left, right, routing);
    });
}

// The last argument is wire bytes per frame, channels times bytes per sample: 2 * 2 = 4, 2 * 3 =
// 6, 4 * 3 = 12. It must match the format, as the buffers are sized from it. UseManualTime reports
// the time handed to the state instead of the library's own clock.
BENCHMARK_CAPTURE(BM_Decoder, pcmFrom16LSB_2ch, pcmFrom16LSB, 4)->UseManualTime();
BENCHMARK_CAPTURE(BM_Decoder, pcmFrom24LSB_2ch, pcmFrom24LSB, 6)->UseManualTime();
BENCHMARK_CAPTURE(BM_Decoder, pcmFrom24TUSB_2ch, pcmFrom24TUSB, 6)->UseManualTime();
BENCHMARK_CAPTURE(BM_Decoder, pcmFrom32LSB_2ch, pcmFrom32LSB, 8)->UseManualTime();
BENCHMARK_CAPTURE(BM_Decoder, pcmFrom16MSB_2ch, pcmFrom16MSB, 4)->UseManualTime();
BENCHMARK_CAPTURE(BM_Decoder, pcmFrom24LSBChannelSwap4CH, pcmFrom24LSBChannelSwap4CH, 12)->UseManualTime();
BENCHMARK_CAPTURE(BM_Decoder, pcmFrom16LSBChannelSwap, pcmFrom16LSBChannelSwap, 4)->UseManualTime();
BENCHMARK_CAPTURE(BM_Encoder, pcmTo16LSB_2ch, pcmTo16LSB, 4)->UseManualTime();
BENCHMARK_CAPTURE(BM_Encoder, pcmTo24LSB_2ch, pcmTo24LSB, 6)->UseManualTime();
BENCHMARK_CAPTURE(BM_Encoder, pcmTo24Morvex_2ch, pcmTo24Morvex, 6)->UseManualTime();
BENCHMARK_CAPTURE(BM_Encoder, pcmTo32LSB_2ch, pcmTo32LSB, 8)->UseManualTime();
BENCHMARK_CAPTURE(BM_Encoder, pcmTo24Karn6CH, pcmTo24Karn6CH, 18)->UseManualTime();
BENCHMARK_CAPTURE(BM_Encoder, pcmTo24Karn4CH, pcmTo24Karn4CH, 12)->UseManualTime();
BENCHMARK_CAPTURE(BM_Encoder, pcmTo16MSB_2ch, pcmTo16MSB, 4)->UseManualTime();
BENCHMARK_CAPTURE(BM_Encoder, pcmTo24TUSB2ch, pcmTo24TUSB2ch, 6)->UseManualTime();
BENCHMARK_CAPTURE(BM_Encoder, pcmTo24LSBChannelSwap, pcmTo24LSBChannelSwap, 6)->UseManualTime();
// For mixers the last argument is the channel count; six channels make a buffer of 96 * 6 * 4 =
// 2304 bytes.
BENCHMARK_CAPTURE(BM_Mixer, outMixer2CH, outMixer2CH, 2)->UseManualTime();
BENCHMARK_CAPTURE(BM_Mixer, outMixer4CH, outMixer4CH, 4)->UseManualTime();
BENCHMARK_CAPTURE(BM_Mixer, outMixer6CH, outMixer6CH, 6)->UseManualTime();

// DMA converters: one packet per iteration, the same random input for every
// tier of a member.
void BM_Dma(benchmark::State& state, DMAConverter converter)
{
    const auto input = RandomBytes(1024); // room for any member's input
    std::vector<uint8_t> output(1024);
    // Declared outside the loop and passed by pointer, so what a converter stores here carries
    // over into the next packet.
    uint32_t carry = 0;
    DMA_CONV_DATA data{input.data(), output.data(), &carry, {}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(converter(&data));
        // Makes the compiler treat the output as read, so the stores of a packet cannot be dropped
        // or merged with the next one's.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void RegisterTier(const char* member, const char* tier, DMAConverter routine)
{
    // The temporary string lives only until the end of this statement, which is enough because the
    // library keeps its own copy of the name.
    benchmark::RegisterBenchmark((std::string("BM_Dma/") + member + tier).c_str(), BM_Dma, routine);
}

#if TALVO_DMA_X86_TIERS
// The registration is itself a macro argument, semicolon included, so that a tier the member lacks
// can be left out before name##_ASM or name##_SSE has to name a real function.
#define BENCH_X86(name, tiers)                                                \
    TALVO_DMA_IF_TIER(ASM, tiers, RegisterTier(#name, "_ASM", name##_ASM);) \
    TALVO_DMA_IF_TIER(SSE, tiers, RegisterTier(#name, "_SSE", name##_SSE);)
#else
// Expands to nothing, which leaves the _C routine as the one tier registered per member.
#define BENCH_X86(name, tiers)
#endif
#define BENCH_MEMBER(name, layout, tiers) \
    RegisterTier(#name, "_C", name##_C);  \
    BENCH_X86(name, tiers)

// Initialising this constant runs the registrations during static initialisation, before the
// library looks up which benchmarks to run. The returned value only gives the initialiser
// something to store.
const bool kRegistered = [] {
    TALVO_DMA_CONVERTERS(BENCH_MEMBER)
    return true;
}();

} // namespace
