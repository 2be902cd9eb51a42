#pragma once
// Small helpers for the descriptor model's tests: scanning a byte vector and
// building configuration descriptor sets.
#include "drivers/kernel/usb/QvConfigurationDescriptor.h"
#include "sim/usb/DescriptorBuilder.h"

#include <memory>
#include <vector>

namespace kernelusbtest {

inline VIDPID PlainDevice() { return VIDPID(0x1234, 0x5678, 0x0100, nullptr); }

struct Scanned {
    std::unique_ptr<QvConfigurationDescriptor> config = std::make_unique<QvConfigurationDescriptor>();
    bool ok = false;
    QvInterfaceDescriptor* operator->() const = delete;
};

inline Scanned Scan(std::vector<uint8_t> bytes, const VIDPID& device = PlainDevice())
{
    Scanned s;
    USBByteBuffer buffer(bytes.data(), uint32_t(bytes.size()));
    s.ok = s.config->scan(buffer, device);
    return s;
}

constexpr uint8_t kIsoAsync = 0x05;
constexpr uint8_t kIsoAdaptive = 0x09;

// An audio streaming alternate with one format and one audio endpoint.
inline void StreamingAlternate(sim::ConfigurationBuilder& c, uint8_t number, uint8_t alternate,
                               const sim::PcmFormat& format, uint8_t endpoint, uint16_t packet,
                               uint8_t interval = 1)
{
    c.Interface(number, alternate, 1, 2)
        .StreamingGeneral(1)
        .FormatTypeI(format)
        .AudioEndpoint(endpoint, (endpoint & 0x80) ? kIsoAsync : kIsoAdaptive, packet, interval)
        .AudioEndpointGeneral(true);
}

} // namespace kernelusbtest
