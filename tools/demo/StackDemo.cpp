/*
 * Streams a tone in each direction between a user-space ring client and the simulated synthesizer,
 * then checks both by length and frequency. The rig's run loop calls the client repeatedly, so
 * recording and playing advance together on the rig's time. The recording is trimmed to one
 * second, measured and written as a WAV file; the played tone is measured in the synthesizer's
 * sink after the client has closed and the device is unplugged. The two tones differ in frequency,
 * so a mix-up of the directions would fail the check.
 */
#include "tools/demo/StackDemo.h"

#include "sim/rig/FullStackRig.h"
#include "sim/rig/RingClient.h"
#include "tools/demo/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include "platform/system/Log.h"

namespace demo {

namespace {

constexpr double kRecordedHz = 440.0; // the synthesizer's source
constexpr double kPlayedHz = 1000.0;  // what the demo plays to it

} // namespace

double MeasureFrequency(const std::vector<int32_t>& samples, unsigned channels, unsigned channel, unsigned rate)
{
    double first = -1, last = -1;
    size_t count = 0;
    for (size_t f = 1; channels && f < samples.size() / channels; ++f) {
        const double a = samples[(f - 1) * channels + channel];
        const double b = samples[f * channels + channel];
        // Only a step from below zero to zero or above counts, so a run of silent samples adds no
        // crossings of its own.
        if (a < 0 && b >= 0) {
            // Interpolates the crossing between two samples, which gives a finer result than whole
            // frames: from -1 to 3 it lies a quarter of a frame after the first.
            const double at = double(f - 1) + a / (a - b);
            if (first < 0)
                first = at;
            last = at;
            ++count;
        }
    }
    // A number of crossings encloses one period fewer: 11 crossings spread over 480 frames at
    // 48000 Hz give 48000 * 10 / 480 = 1000 Hz.
    return count < 2 ? 0 : double(rate) * double(count - 1) / (last - first);
}

double Peak(const std::vector<int32_t>& samples)
{
    // Widened to 64 bits because the magnitude of the lowest 32-bit value does not fit in 32 bits;
    // that value yields exactly 1.0.
    int64_t peak = 0;
    for (int32_t v : samples)
        peak = std::max<int64_t>(peak, std::llabs(int64_t(v)));
    return double(peak) / 2147483648.0;
}

StackDemoResult ShowFullStack(const std::string& wavPath)
{
    StackDemoResult result;
    std::printf("\nFull stack on the simulated bus\n");
    sim::rig::FullStackRig rig;
    rig.Synth().ToHost().Source().SetSine(kRecordedHz, 0.5);
    const auto id = rig.SynthId();
    const auto info = rig.Bus().Info(id);
    if (!id || !info || !rig.DriverStarted(id)) {
        std::printf("  the kernel driver did not start on the synthesizer\n");
        return result;
    }
    std::printf("  kernel driver:  %s attached to the synthesizer at locationID 0x%08X\n", kDriverServiceClass,
                info->locationID);

    sim::rig::RingClient client;
    if (!client.Open()) {
        std::printf("  the device library could not open the driver's user clients\n");
        return result;
    }
    const JvChannelSettings& s = client.Settings();
    const DriverSM& sm = *client.Connection().m_pDriverSM;
    std::printf("  user clients:   audio client open (client 0x%llX, attach slot %d), state block of \"%s\"\n",
                (unsigned long long)client.Connection().mClientID, client.Connection().mAttachIndex.load(),
                sm.mProductName);
    std::printf("  configured:     %u Hz, %u channels in, %u out, %u bits\n", s.iFrequency, s.iInChannels,
                s.iOutChannels, s.iInResolution);
    result.channels = s.iInChannels;
    result.rate = s.iFrequency;

    // One second in through the input ring while one second plays out
    // through the output ring.
    const unsigned outShift = 32 - s.iOutResolution;
    const double step = 2.0 * M_PI * kPlayedHz / s.iFrequency;
    // The sample depends only on its position, so refilling the ring in pieces leaves no phase
    // jumps. At 24 bits the shift is 8 and the peak is a quarter of 2^23, or 2097152, low-aligned.
    const auto tone = [&](uint64_t pos, unsigned) {
        return int32_t(std::lround(std::sin(step * double(pos)) * 0.25 * double(1u << (31 - outShift))));
    };
    std::vector<int32_t> input;
    const uint64_t wanted = s.iFrequency;
    platform::log::LogIfFailed(rig.RunUntil(
        [&] {
            client.Read(input);
            // Until the first write there is no starting position, and the count stays 0.
            // Afterwards it is the distance the kernel's output position has moved from that
            // start.
            const uint64_t played = client.FirstWritten() == UINT64_MAX
                                        ? 0
                                        : client.Output()->mKernelOutputPos.load() - client.FirstWritten();
            // Near the end the request shrinks to the frames still missing from the second, and
            // then writing stops.
            if (played < wanted)
                client.Write(std::min<uint64_t>(sim::rig::RingClient::kWriteLead, wanted - played), tone);
            // Playback is awaited one write lead beyond the second, so the last written frames
            // have left the ring before the client closes. The recording must be complete too.
            return input.size() / s.iInChannels >= wanted && played >= wanted + sim::rig::RingClient::kWriteLead;
        },
        3000), "RunUntil");
    // Input goes on arriving while playback finishes; the surplus is cut, which lets the verdict
    // demand an exact frame count.
    input.resize(std::min<size_t>(input.size(), size_t(wanted) * s.iInChannels));
    // The input ring holds left-aligned samples; the output ring takes them
    // low-aligned at the output's resolution.
    result.recordedFrames = input.size() / s.iInChannels;
    result.inputPeak = Peak(input);
    result.inputHz = MeasureFrequency(input, s.iInChannels, 0, s.iFrequency);
    std::printf("  recorded:       %llu frames through the input ring, peak %.3f, %.1f Hz\n",
                (unsigned long long)result.recordedFrames, result.inputPeak, result.inputHz);

    std::string error;
    if (!WriteWav(wavPath, input, s.iInChannels, s.iFrequency, &error)) {
        std::printf("  WAV file:       %s\n", error.c_str());
        return result;
    }
    result.wavPath = wavPath;
    std::printf("  WAV file:       %s\n", wavPath.c_str());

    // The settings are still read through their reference after this close, so the client object
    // has to stay in scope to the end.
    client.Close();
    platform::log::LogIfFailed(rig.Unplug(id), "Unplug");
    const sim::AudioSink& sink = rig.Synth().FromHost().Sink();
    const std::vector<int32_t> played = sink.Samples();
    const unsigned outChannels = s.iOutChannels;
    // The tone's frames: from the first sample that is not silence to the last.
    int64_t first = -1, last = -1;
    // Looks at the first channel only, and skips the silence the sink received before and after
    // the tone.
    for (size_t f = 0; outChannels && f < played.size() / outChannels; ++f)
        if (played[f * outChannels] != 0) {
            first = first < 0 ? int64_t(f) : first;
            last = int64_t(f);
        }
    // Both ends are included: frames 100 to 48098 make 47999.
    result.playedFrames = first < 0 ? 0 : uint64_t(last - first + 1);
    result.outputPeak = Peak(played);
    result.outputHz = MeasureFrequency(played, outChannels, 0, s.iFrequency);
    std::printf("  played:         %llu frames reached the synthesizer, peak %.3f, %.1f Hz\n",
                (unsigned long long)result.playedFrames, result.outputPeak, result.outputHz);
    std::printf("  unplugged:      the kernel driver ended (%zu running)\n", rig.DriverCount());
    // Two frames of slack are allowed for playback because the sine itself passes through zero,
    // and a zero sample at either end of the tone is counted as silence.
    result.ok = result.recordedFrames == wanted && std::fabs(result.inputHz - kRecordedHz) < 1.0 &&
                result.playedFrames + 2 >= wanted && std::fabs(result.outputHz - kPlayedHz) < 2.0;
    return result;
}

} // namespace demo
