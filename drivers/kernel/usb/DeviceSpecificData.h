#pragma once
// Per-device values of the kernel driver's device model (20 bytes): clock
// source setting bytes, the requires-USB-2 flag, the channel counts the
// device reported and the wait after a configuration.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)
struct DeviceSpecificData {
    uint8_t mClockSourceSettings[3];
    uint8_t reserved3;
    uint8_t mRequiresUSB2; // 1: the device cannot run below high speed
    uint8_t reserved5[3];
    int32_t mReadNumInputs;  // 0: none reported
    int32_t mReadNumOutputs; // 0: none reported
    int32_t mMsWait;         // ms after a configuration, 0: none
};
#pragma pack(pop)

static_assert(sizeof(DeviceSpecificData) == 20);
static_assert(offsetof(DeviceSpecificData, mRequiresUSB2) == 4);
static_assert(offsetof(DeviceSpecificData, mReadNumInputs) == 8);
static_assert(offsetof(DeviceSpecificData, mReadNumOutputs) == 12);
static_assert(offsetof(DeviceSpecificData, mMsWait) == 16);
