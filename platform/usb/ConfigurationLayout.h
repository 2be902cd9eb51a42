#pragma once
// The host's reading of a configuration descriptor: which interfaces and
// alternate settings it offers and the endpoints of each. The bus uses it to
// know the pipes of the configuration in force; the USB family uses it to find
// interfaces and pipes.
#include "platform/usb/USBTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::usb {

struct EndpointLayout {
    uint8_t address = 0;       // bit 7 set = IN
    uint8_t attributes = 0;    // bits 0-1 transfer type, 2-3 sync type
    uint16_t wMaxPacketSize = 0;
    uint8_t interval = 0;

    TransferType Type() const { return TransferType(attributes & 3); }
    bool IsIn() const { return (address & 0x80) != 0; }
    uint8_t Number() const { return address & 0x0F; }
    // Bytes per transaction and transactions per microframe.
    uint16_t PacketSize() const { return wMaxPacketSize & 0x7FF; }
    uint16_t Transactions() const { return uint16_t(((wMaxPacketSize >> 11) & 3) + 1); }
};

struct InterfaceLayout {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0;
    uint8_t subClass = 0;
    uint8_t protocol = 0;
    uint8_t stringIndex = 0;
    std::vector<EndpointLayout> endpoints;
};

struct ConfigurationLayout {
    uint8_t value = 0;
    uint8_t stringIndex = 0;
    uint8_t attributes = 0;
    uint8_t maxPower = 0;
    std::vector<InterfaceLayout> interfaces; // every alternate, in descriptor order

    // Parses a whole configuration descriptor (wTotalLength bytes). Nothing
    // when the bytes do not start with a valid configuration descriptor;
    // malformed trailing descriptors end the walk.
    static std::optional<ConfigurationLayout> Parse(std::span<const uint8_t> bytes);

    const InterfaceLayout* Find(uint8_t number, uint8_t alternate) const;
    // Distinct interface numbers, in order of first appearance.
    std::vector<uint8_t> InterfaceNumbers() const;
};

} // namespace platform::usb
