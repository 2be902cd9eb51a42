// The kernel's per-packet sample work (the PCM decoders and encoders, the
// output mixers and the common core's converters they run on) allocates
// nothing, takes no blocking lock and logs nothing on whole packets.
#include "drivers/common/SampleConverters.h"
#include "drivers/kernel/streaming/OutputMixers.h"
#include "drivers/kernel/streaming/PcmCoders.h"
#include "platform/system/testing/RealTimeProbe.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A whole number of frames for every wire layout (4 to 18 bytes a frame).
constexpr uint32_t kPacketBytes = 144 * 16;
// Exactly fills the second sample buffer and stays inside the first, which has 2304 elements.
constexpr int kSamples = 1536;

// Buffers and tables are built before the probe runs, so the vectors' own allocations stay outside
// the measured code. The stages share the same buffers and no sample value is checked, only that
// the coders report work and the probe counts nothing.
TEST(CodersRealTime, WholePacketsAllocateLockAndLogNothing)
{
    // One 32-bit element per wire byte, so there is room even if every byte became a sample.
    std::vector<int32_t> samples(kPacketBytes, 0x123456 << 8);
    std::vector<uint8_t> wire(kPacketBytes, 0x5A);
    // 0x654321 << 8 is 0x65432100, which still fits a positive int, so negating it cannot
    // overflow.
    std::vector<int32_t> other(kSamples, -(0x654321 << 8));
    JV_Fraction left[6] = {{1, 2}, {1, 3}, {2, 3}, {1, 1}, {3, 4}, {1, 5}};
    JV_Fraction right[6] = {{1, 3}, {1, 2}, {1, 1}, {2, 3}, {1, 5}, {3, 4}};
    char routing[3] = {0, 1, 2};

    test::RealTimeProbe probe;
    probe.Run([&] {
        for (PcmDecoder decode : {pcmFrom16LSB, pcmFrom16MSB, pcmFrom24LSB, pcmFrom20LSB, pcmFrom24Morvex, pcmFrom24TUSB,
                                  pcmFrom24TUSB2ch, pcmFrom32LSB, pcmFrom16LSBChannelSwap, pcmFrom24LSBChannelSwap,
                                  pcmFrom16LSBChannelSwap4CH, pcmFrom24LSBChannelSwap4CH}) {
            const _USB_DEC_DATA data{samples.data(), wire.data(), kPacketBytes};
            // A zero result would mean the decoder did no work, and the counts below would then
            // pass without having measured anything. A failure here builds its message inside the
            // measured code and can raise the allocation count too, so look at this failure first.
            EXPECT_GT(decode(&data), 0u);
        }
        for (PcmEncoder encode : {pcmTo16LSB, pcmTo16MSB, pcmTo24LSB, pcmTo20LSB, pcmTo24Morvex, pcmTo24TUSB,
                                  pcmTo24TUSB2ch, pcmTo32LSB, pcmTo16LSBChannelSwap, pcmTo24LSBChannelSwap, pcmTo24Karn4CH,
                                  pcmTo24Karn6CH, pcmTo24LSBPairRoute4CH_00, pcmTo24LSBPairRoute4CH_10,
                                  pcmTo24LSBPairRoute4CH_11})
            EXPECT_GT(encode(reinterpret_cast<char*>(wire.data()), samples.data(), kPacketBytes), 0u);
        for (OutputMixer mix : {outMixer2CH, outMixer4CH, outMixer6CH})
            mix(reinterpret_cast<uint32_t*>(samples.data()), 96, left, right, routing);
        for (AudioSampleConverter convert :
             {audioInt16to32Copy, audioInt24to32Copy, audioInt16to32CopyShift, audioInt24to32CopyShift,
              audioInt32to16Copy, audioInt32to24Copy, audioInt32CopySet, audioInt32CopyAdd, audioInt32CopyShift})
            convert(samples.data(), other.data(), kSamples);
        audioInt32Saturate(samples.data(), kSamples);
    });

    EXPECT_EQ(probe.Allocations(), 0u);
    EXPECT_EQ(probe.BlockingCalls(), 0u);
    EXPECT_EQ(probe.LogRecords(), 0u) << probe.LogText();
}

} // namespace
