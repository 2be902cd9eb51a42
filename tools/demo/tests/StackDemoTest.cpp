// The demo's full-stack path as the program runs it: the kernel driver
// starts on the synthesizer, the device library opens it, one second of the
// synthesizer's 440 Hz sine is recorded through the driver's input ring into
// a WAV file, which reads back with the device's rate, channels and length
// and a 440 Hz peak; one second of the demo's tone reaches the synthesizer.
#include "tools/demo/StackDemo.h"
#include "tools/demo/WavFile.h"

#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace {

// The magnitude of one frequency in one channel (a single DFT bin).
double Magnitude(const demo::WavContent& wav, unsigned channel, double hz)
{
    std::complex<double> sum;
    const size_t frames = wav.samples.size() / wav.channels;
    for (size_t f = 0; f < frames; ++f)
        sum += double(wav.samples[f * wav.channels + channel]) *
               std::polar(1.0, -2.0 * M_PI * hz * double(f) / wav.rate);
    return std::abs(sum) / double(frames);
}

TEST(StackDemoTest, RecordsTheSynthesizerIntoAWavFileAndPlaysItATone)
{
    platform::test::TempRoot root;
    const std::string path = root.Host("/recording.wav");
    const demo::StackDemoResult result = demo::ShowFullStack(path);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.wavPath, path);
    EXPECT_NEAR(result.outputHz, 1000.0, 2.0);
    EXPECT_GE(result.playedFrames + 2, uint64_t(result.rate));

    demo::WavContent wav;
    std::string error;
    ASSERT_TRUE(demo::ReadWav(path, wav, &error)) << error;
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.channels, 6u);
    EXPECT_EQ(wav.samples.size(), size_t(44100) * 6);
    // The sine at half scale: 440 Hz stands out, its neighbours do not.
    EXPECT_NEAR(demo::Peak(wav.samples), 0.5, 0.01);
    const double at440 = Magnitude(wav, 0, 440.0);
    EXPECT_GT(at440, 0.2 * 2147483648.0);
    for (double other : {220.0, 400.0, 480.0, 880.0})
        EXPECT_LT(Magnitude(wav, 0, other), at440 / 20) << other;
    EXPECT_NEAR(demo::MeasureFrequency(wav.samples, wav.channels, 0, wav.rate), 440.0, 0.5);
}

} // namespace
