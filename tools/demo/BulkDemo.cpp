/*
 * Streams one second of audio both ways between a simulated bulk device and the device library,
 * with MIDI alongside, and judges the run by pitch and byte count. The device produces a 1000 Hz
 * sine while the loop writes 440 Hz to the output ring, so each direction is recognised by its own
 * tone. Every loop pass writes output, advances the rig and then drains input and echoed MIDI; the
 * totals are evaluated after the last pass.
 */
#include "tools/demo/BulkDemo.h"

#include "drivers/common/DeviceIdentities.h"
#include "sim/bulk/BulkAudioEndpoints.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/MidiClient.h"
#include "sim/rig/RingClient.h"
#include "tools/demo/StackDemo.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace demo {

namespace {

constexpr uint16_t kBulkProduct = 0x6A40;
constexpr double kDeviceHz = 1000.0; // what the device sends
constexpr double kPlayedHz = 440.0;  // what the demo plays to it
constexpr int kMilliseconds = 1000;
constexpr uint8_t kMidiEchoAddress = 0x87;
// A note on and off every 100 ms.
const std::vector<uint8_t> kNote = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00};

} // namespace

BulkDemoResult ShowBulkStream()
{
    BulkDemoResult result;
    std::printf("\nBulk streaming\n");
    sim::rig::RigOptions options;
    options.plugSynthesizer = false;
    sim::rig::FullStackRig rig(options);
    sim::BulkAudioShape shape;
    shape.midiEchoAddress = kMidiEchoAddress;
    auto endpoints = std::make_shared<sim::BulkAudioEndpoints>(shape);
    endpoints->SetSine(kDeviceHz, 0.5);
    if (!rig.DriverStarted(rig.PlugBulkDevice(endpoints, shape, kVantrelVendorID, kBulkProduct, 1))) {
        std::printf("  the kernel driver did not start on the bulk device\n");
        return result;
    }
    sim::rig::RingClient client;
    if (!client.Open()) {
        std::printf("  the device library could not open the driver's user clients\n");
        return result;
    }
    const JvChannelSettings& s = client.Settings();
    // The output ring takes 24-bit samples low-aligned.
    const double step = 2.0 * M_PI * kPlayedHz / s.iFrequency;
    // The sample depends only on its stream position, so the phase runs on from one write to the
    // next whatever their sizes. The peak is 0.25 * 8388608 = 2097152, a quarter of the 24-bit
    // range.
    const auto tone = [&](uint64_t pos, unsigned) {
        return int32_t(std::lround(std::sin(step * double(pos)) * 0.25 * double(1 << 23)));
    };
    sim::rig::MidiClient midi;
    // A failed open does not end the step: the audio still runs, but midiSent stays 0 and the
    // result is not ok.
    const bool midiOpen = midi.Open(kVantrelVendorID, kBulkProduct);
    std::vector<int32_t> input;
    std::vector<uint8_t> echoed;
    // Notes go out at 50, 150, up to 850 ms, nine sends of 6 bytes. The one due at 950 ms is left
    // out so that the last echo has time to return before the loop ends.
    for (int ms = 0; ms < kMilliseconds; ++ms) {
        // From 50 ms on: the packets the bus takes before the first output
        // passes fill them carry nothing.
        if (midiOpen && ms % 100 == 50 && ms < kMilliseconds - 100)
            result.midiSent += midi.Send(0, kNote);
        client.Write(sim::rig::RingClient::kWriteLead, tone);
        rig.Run(1);
        client.Read(input);
        if (midiOpen) {
            const std::vector<uint8_t> back = midi.Receive(0);
            echoed.insert(echoed.end(), back.begin(), back.end());
        }
    }
    result.midiEchoed = echoed.size();
    const std::vector<int32_t> received = endpoints->Received();
    result.framesIn = input.size() / s.iInChannels;
    result.framesOut = received.size() / shape.outChannels;
    result.inputHz = MeasureFrequency(input, s.iInChannels, 0, s.iFrequency);
    result.deviceHz = MeasureFrequency(received, shape.outChannels, 0, s.iFrequency);
    char line[256];
    std::snprintf(line, sizeof line,
                  "bulk stream: %llu frames in (%.1f Hz), %llu frames out, the device decoded %.1f Hz, "
                  "%llu of %llu MIDI bytes echoed",
                  (unsigned long long)result.framesIn, result.inputHz, (unsigned long long)result.framesOut,
                  result.deviceHz, (unsigned long long)result.midiEchoed, (unsigned long long)result.midiSent);
    result.line = line;
    std::printf("  %s\n", line);
    // The check for midiSent > 0 is needed because with nothing sent and nothing echoed the two
    // counts would match.
    result.ok = std::fabs(result.inputHz - kDeviceHz) < 1.0 && std::fabs(result.deviceHz - kPlayedHz) < 1.0 &&
                result.midiSent > 0 && result.midiEchoed == result.midiSent;
    return result;
}

} // namespace demo
