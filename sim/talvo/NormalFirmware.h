#pragma once
// The synthesizer's firmware in normal operation, as far as its vendor
// requests go: reading flash 16 bytes at a time (request on index 18, status
// on index 1, data on index 48 and, for the device link's reads, on index 34),
// the update-mode probe (index 34, which never shows the boot-loader mark
// here) and the restart into the boot loader (index 39, the byte 'U').
#include "platform/usb/DeviceModel.h"
#include "sim/talvo/DeviceJob.h"
#include "sim/talvo/VendorTimings.h"
#include "sim/talvo/FlashMemory.h"
#include "sim/talvo/VendorCodes.h"

#include <array>
#include <functional>
#include <optional>
#include <span>

namespace sim {

using platform::usb::ControlReply;

class NormalFirmware {
public:
    NormalFirmware(const FlashMemory& flash, const VendorTimings& timings, std::function<void()> restartToBootLoader);

    ControlReply Out(uint16_t index, std::span<const uint8_t> data, uint64_t frame);
    ControlReply In(uint16_t index, std::span<uint8_t> out);
    void Tick(uint64_t frame) { mJob.Tick(frame); }
    void Reset();

private:
    ControlReply HandOverData(std::span<uint8_t> out);

    const FlashMemory& mFlash;
    const VendorTimings& mTimings;
    std::function<void()> mRestartToBootLoader;
    DeviceJob mJob;
    // The data of the last read, handed out once.
    std::optional<std::array<uint8_t, vendor::kNormalReadLength>> mData;
};

} // namespace sim
