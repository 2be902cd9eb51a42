#pragma once
// The demo's full-stack part: the real kernel driver on the simulated
// synthesizer, opened from user space through the device library's driver
// connection, one second recorded through the driver's input ring into a WAV
// file and one second played through the output ring to the synthesizer.
#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct StackDemoResult {
    bool ok = false;
    std::string wavPath;
    unsigned channels = 0;
    unsigned rate = 0;
    uint64_t recordedFrames = 0;
    double inputPeak = 0;  // of full scale
    double inputHz = 0;
    uint64_t playedFrames = 0; // frames the synthesizer received
    double outputPeak = 0;
    double outputHz = 0;
};

// Runs the steps, printing each, and writes the recording to `wavPath`.
StackDemoResult ShowFullStack(const std::string& wavPath);

// The frequency of one channel of left-aligned interleaved samples, from the
// mean distance of its upward zero crossings; 0 without two crossings.
double MeasureFrequency(const std::vector<int32_t>& samples, unsigned channels, unsigned channel, unsigned rate);
// The largest magnitude of the samples, as a share of full scale.
double Peak(const std::vector<int32_t>& samples);

} // namespace demo
