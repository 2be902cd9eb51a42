#pragma once
// A small stand-in for the synthesizer's vendor requests, enough for the
// update objects' tests: the mode probe, the restart into update mode, the
// normal-mode 16-byte read, and the boot loader's revision, read, write,
// erase, CRC, display and LED commands over a flash model (erasing sets
// 0xFF, programming only clears bits). Replies are ready at once.
#include "sim/talvo/Synthesizer.h"

#include <map>
#include <optional>
#include <vector>

namespace installer::test {

class BootLoaderStub : public sim::VendorRequestHandler {
public:
    bool updateMode = true;
    uint16_t revision = 600;
    bool progressLed = true;
    std::vector<std::vector<uint8_t>> commands; // every index-17 command, in order
    unsigned displayShows = 0;

    sim::ControlReply OnVendorRequest(sim::Synthesizer& synth, const platform::usb::SetupPacket& setup,
                                      std::span<uint8_t> data) override;

    std::vector<uint8_t>& Bank(unsigned bank);
    // Commands whose first byte is `code`.
    size_t Count(uint8_t code) const;

private:
    sim::ControlReply Command(std::span<const uint8_t> bytes);
    void Reply(std::vector<uint8_t> bytes) { mReply = std::move(bytes); }

    std::map<unsigned, std::vector<uint8_t>> mFlash;
    std::vector<uint8_t> mReply;
    std::optional<std::vector<uint8_t>> mNormalRead;
};

} // namespace installer::test
