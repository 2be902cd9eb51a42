#pragma once
// The demo's device-settings step: beside the synthesizer, a device of the
// driver framework's own family with a digital input and a device with
// audio-class controls, both driven by the real kernel driver through the
// user clients.
#include <cstdint>
#include <string>

namespace demo {

struct DeviceSettingsDemoResult {
    bool ok = false;
    uint32_t firmwareVersion = 0;
    uint32_t clockSource = 0;  // after switching to external
    uint32_t lockRate = 0;     // measured on the digital input (Hz)
    int16_t volumeSet = 0;     // 1/256 dB
    int16_t volumeRead = 0;    // read back from the device's feature unit
    std::string line;          // "device settings: ..."
};

// Runs the step and prints its line.
DeviceSettingsDemoResult ShowDeviceSettings();

} // namespace demo
