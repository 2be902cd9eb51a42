/*
 * Turns the raw bytes of a configuration descriptor into a list of interface settings with their
 * endpoints, and answers lookups over that list. Parse walks the descriptors in byte order, so an
 * endpoint belongs to the interface descriptor read last before it. The lookups scan the stored
 * order and change nothing.
 */
#include "platform/usb/ConfigurationLayout.h"

#include <algorithm>

namespace platform::usb {

std::optional<ConfigurationLayout> ConfigurationLayout::Parse(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 9 || bytes[0] < 9 || bytes[1] != descriptor::kConfiguration)
        return std::nullopt;
    // The smaller size bounds the walk: a header that claims 64 bytes in a 32-byte span is read up
    // to 32.
    size_t total = std::min<size_t>(bytes.size(), size_t(bytes[2] | (bytes[3] << 8)));
    ConfigurationLayout layout;
    layout.value = bytes[5];
    layout.stringIndex = bytes[6];
    layout.attributes = bytes[7];
    layout.maxPower = bytes[8];

    InterfaceLayout* current = nullptr;
    for (size_t at = bytes[0]; at + 2 <= total;) {
        uint8_t length = bytes[at];
        uint8_t type = bytes[at + 1];
        // A length of 0 would keep the walk in place for good, and one past the total would read
        // beyond the span.
        if (length < 2 || at + length > total)
            break;
        if (type == descriptor::kInterface && length >= 9) {
            InterfaceLayout itf;
            itf.number = bytes[at + 2];
            itf.alternate = bytes[at + 3];
            itf.interfaceClass = bytes[at + 5];
            itf.subClass = bytes[at + 6];
            itf.protocol = bytes[at + 7];
            itf.stringIndex = bytes[at + 8];
            layout.interfaces.push_back(std::move(itf));
            // push_back may move the elements, so the pointer is taken again after each one.
            current = &layout.interfaces.back();
        } else if (type == descriptor::kEndpoint && length >= 7 && current) {
            EndpointLayout ep;
            ep.address = bytes[at + 2];
            ep.attributes = bytes[at + 3];
            // Low byte first: 0x00, 0x14 gives 0x1400, which EndpointLayout reads as 1024 bytes
            // and 3 transactions.
            ep.wMaxPacketSize = uint16_t(bytes[at + 4] | (bytes[at + 5] << 8));
            ep.interval = bytes[at + 6];
            current->endpoints.push_back(ep);
        }
        at += length;
    }
    return layout;
}

const InterfaceLayout* ConfigurationLayout::Find(uint8_t number, uint8_t alternate) const
{
    for (const auto& itf : interfaces)
        if (itf.number == number && itf.alternate == alternate)
            return &itf;
    return nullptr;
}

std::vector<uint8_t> ConfigurationLayout::InterfaceNumbers() const
{
    std::vector<uint8_t> numbers;
    for (const auto& itf : interfaces)
        if (std::find(numbers.begin(), numbers.end(), itf.number) == numbers.end())
            numbers.push_back(itf.number);
    return numbers;
}

} // namespace platform::usb
