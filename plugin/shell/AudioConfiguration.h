#pragma once
// The plug-in's audio set-up: input and output counts by stereo mode, the
// pin names hosts show, and the latency the plug-in reports to the remote
// model while it sends MIDI clock.
#include "platform/vst2/VstRecords.h"

#include <cstdint>
#include <optional>

struct IOConfiguration {
    int32_t inputs;
    int32_t outputs;
};

// Stereo mode 2 (FL Studio): 2 in, 2 out; 1 (old Logic): 0 in, 2 out;
// otherwise the model's counts.
IOConfiguration ioConfigurationFor(int32_t stereoMode, int32_t modelInputs, int32_t modelOutputs);

// "Talvo ZN n" / "TZN n" with n = index / 2 + 1 (pairs share a number),
// active and stereo; false at or above the output count.
[[nodiscard]] bool outputPinProperties(int32_t index, int32_t numOutputs, VstPinProperties* properties);
// "Talvo In n" with n = index + 1, short label "TZN n" with index / 2 + 1.
[[nodiscard]] bool inputPinProperties(int32_t index, int32_t numInputs, VstPinProperties* properties);

// The latency while the clock runs (Live Mode off): the host's output
// latency, the device link's USB block, two IO blocks (the USB IO block size
// when set, else the host block size) and 512 samples; 0 with Live Mode on
// or the clock stopped; none (nothing to change) when the sum is 0 or less.
std::optional<int32_t> clockLatency(bool liveMode, bool clockRunning, int32_t outputLatency, int32_t usbBlockSize,
                     int32_t ioBlockSize, int32_t hostBlockSize);
// Samples to whole milliseconds at the rate; 0 for a rate of 0 or less.
int32_t latencyMilliseconds(int32_t samples, float sampleRate);
