#pragma once
// The synthesizer's boot loader (update mode): commands arrive on index 17,
// the reply to the last command is read on index 16, the probe on index 34
// tells that the boot loader runs. A command whose work takes time makes the
// loader busy; until it is done the reply reads as bytes 0xFF and a further
// command is refused (stall). Commands it does not know, or with the wrong
// length or an address outside its memory, stall.
#include "platform/usb/DeviceModel.h"
#include "sim/talvo/DeviceJob.h"
#include "sim/talvo/VendorTimings.h"
#include "sim/talvo/FlashMemory.h"
#include "sim/talvo/VendorCodes.h"

#include <array>
#include <functional>
#include <span>
#include <vector>

namespace sim {

using platform::usb::ControlReply;

class BootLoader {
public:
    // A revision of 0 makes a boot loader too old to answer the revision
    // command (it takes the command and never replies).
    BootLoader(FlashMemory& flash, const VendorTimings& timings, uint16_t revision,
               std::function<void()> runFirmware);

    ControlReply Command(std::span<const uint8_t> bytes, uint64_t frame);
    ControlReply Reply(std::span<uint8_t> out) const;
    ControlReply Probe(std::span<uint8_t> out) const;
    void Tick(uint64_t frame) { mJob.Tick(frame); }
    // The state right after the loader started: idle, display blank, progress
    // LED off, panel LEDs lit.
    void Reset();

    uint16_t Revision() const { return mRevision; }
    const std::array<uint8_t, vendor::kDisplayBytes>& Display() const { return mDisplay; }
    uint32_t DisplayRefreshes() const { return mRefreshes; }
    bool ProgressLed() const { return mProgressLed; }
    bool PanelLeds() const { return mPanelLeds; }

private:
    ControlReply Dispatch(std::span<const uint8_t> bytes, uint64_t frame);
    ControlReply Revision(uint64_t frame);
    ControlReply BankCrc(int bank, uint64_t frame);
    ControlReply ReadBlock(int bank, uint32_t offset, uint64_t frame);
    ControlReply WriteBlock(bool flash, int bank, uint32_t offset, std::span<const uint8_t> data, uint64_t frame);
    ControlReply ErasePair(uint8_t pair, uint64_t frame);
    ControlReply ShowDisplay(uint64_t frame);
    ControlReply Leds(uint8_t command);
    void Acknowledge(std::initializer_list<uint8_t> payload);
    void Acknowledge(std::span<const uint8_t> payload);

    FlashMemory& mFlash;
    const VendorTimings& mTimings;
    uint16_t mRevision;
    std::function<void()> mRunFirmware;
    DeviceJob mJob;
    std::vector<uint8_t> mReply; // empty: no reply yet
    std::array<uint8_t, vendor::kDisplayBytes> mDisplay{};
    uint32_t mRefreshes = 0;
    bool mProgressLed = false;
    bool mPanelLeds = true;
};

} // namespace sim
