/*
 * Works out channel counts, pin records and delays from the arguments alone; nothing is stored, so
 * the calls need no order. Both pin functions check the index, build two names and pass them to
 * one shared filler. The delay is summed in samples, and a separate function turns samples into
 * milliseconds.
 */
#include "plugin/shell/AudioConfiguration.h"

#include <cstdio>
#include <cstring>

IOConfiguration ioConfigurationFor(int32_t stereoMode, int32_t modelInputs, int32_t modelOutputs)
{
    switch (stereoMode) {
    case 2:
        return {2, 2};
    case 1:
        return {0, 2};
    default:
        return {modelInputs, modelOutputs};
    }
}

namespace {
void fillPin(VstPinProperties* properties, const char* label, const char* shortLabel)
{
    // Longer names are cut to the fields; the zeroed fields end them.
    std::memset(properties, 0, sizeof *properties);
    std::memcpy(properties->label, label, strnlen(label, sizeof properties->label - 1));
    std::memcpy(properties->shortLabel, shortLabel, strnlen(shortLabel, sizeof properties->shortLabel - 1));
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
}
} // namespace

bool outputPinProperties(int32_t index, int32_t numOutputs, VstPinProperties* properties)
{
    // A refused index leaves the record untouched; with a count of 0 every index is refused.
    if (properties == nullptr || index < 0 || index >= numOutputs) {
        return false;
    }
    char label[kVstMaxLabelLen];
    char shortLabel[16];
    std::snprintf(label, sizeof label, "Talvo ZN %1d", index / 2 + 1);
    std::snprintf(shortLabel, sizeof shortLabel, "TZN %d", index / 2 + 1);
    fillPin(properties, label, shortLabel);
    return true;
}

bool inputPinProperties(int32_t index, int32_t numInputs, VstPinProperties* properties)
{
    if (properties == nullptr || index < 0 || index >= numInputs) {
        return false;
    }
    char label[kVstMaxLabelLen];
    char shortLabel[16];
    std::snprintf(label, sizeof label, "Talvo In %1d", index + 1);
    std::snprintf(shortLabel, sizeof shortLabel, "TZN %d", index / 2 + 1);
    fillPin(properties, label, shortLabel);
    return true;
}

std::optional<int32_t> clockLatency(bool liveMode, bool clockRunning, int32_t outputLatency, int32_t usbBlockSize,
                     int32_t ioBlockSize, int32_t hostBlockSize)
{
    if (liveMode || !clockRunning) {
        return 0;
    }
    // Summed in 64 bits so that large settings cannot overflow: 512 output, 256 USB, no IO block
    // and a host block of 128 give 512 + 256 + 256 + 512 = 1536.
    const int64_t block = ioBlockSize > 0 ? ioBlockSize : hostBlockSize;
    const int64_t latency = static_cast<int64_t>(outputLatency) + usbBlockSize + 2 * block + 512;
    if (latency <= 0) {
        return std::nullopt;
    }
    return static_cast<int32_t>(latency);
}

int32_t latencyMilliseconds(int32_t samples, float sampleRate)
{
    // A rate between 0 and 1 is cut to 0 here, so the check below also keeps it out of the
    // division.
    const int32_t rate = static_cast<int32_t>(sampleRate);
    if (rate <= 0) {
        return 0;
    }
    // Widened first, since samples * 1000 leaves 32 bits above 2147483 samples; the fraction is
    // dropped, so 1000 samples at 44100 give 22.
    return static_cast<int32_t>(static_cast<int64_t>(samples) * 1000 / rate);
}
