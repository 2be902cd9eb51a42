#pragma once
// Builds the descriptor bytes of a simulated device: the device descriptor, one
// configuration descriptor with its interfaces, alternate settings, endpoints
// and class-specific parts (audio class 1.0 and MIDI streaming), and string
// descriptors. Lengths and totals are filled in by the builder.
#include "platform/usb/USBTypes.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace sim {

struct DeviceFields {
    uint16_t bcdUSB = 0x0200;
    uint8_t deviceClass = 0;
    uint8_t maxPacket0 = 64;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0x0100;
    uint8_t iManufacturer = 0;
    uint8_t iProduct = 0;
    uint8_t iSerial = 0;
    uint8_t numConfigurations = 1;
};

std::vector<uint8_t> BuildDeviceDescriptor(const DeviceFields& f);
// String descriptor of `text` (ASCII, as UTF-16LE); index 0 is the language list.
std::vector<uint8_t> BuildStringDescriptor(const std::string& text);
std::vector<uint8_t> BuildLanguageDescriptor(uint16_t language = platform::usb::kLanguageEnglishUS);

// Type I PCM format of an audio streaming alternate.
struct PcmFormat {
    uint8_t channels = 2;
    uint8_t subframeBytes = 3;
    uint8_t bits = 24;
    std::vector<uint32_t> rates; // discrete rates
    uint32_t FrameBytes() const { return uint32_t(channels) * subframeBytes; }
};

class ConfigurationBuilder {
public:
    explicit ConfigurationBuilder(uint8_t value = 1, uint8_t attributes = 0x80, uint8_t maxPower = 50);

    ConfigurationBuilder& Interface(uint8_t number, uint8_t alternate, uint8_t cls, uint8_t subClass,
                                    uint8_t protocol = 0, uint8_t stringIndex = 0);
    // Standard endpoint (7 bytes), or the 9-byte audio form with refresh and
    // synch address.
    ConfigurationBuilder& Endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval);
    ConfigurationBuilder& AudioEndpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval,
                                        uint8_t refresh = 0, uint8_t synchAddress = 0);
    // Any descriptor given without its length byte.
    ConfigurationBuilder& Raw(std::initializer_list<uint8_t> bodyWithoutLength);
    ConfigurationBuilder& Raw(const std::vector<uint8_t>& bodyWithoutLength);

    // Audio class parts.
    ConfigurationBuilder& AudioControlHeader(std::initializer_list<uint8_t> streamingInterfaces);
    ConfigurationBuilder& InputTerminal(uint8_t id, uint16_t type, uint8_t channels);
    ConfigurationBuilder& OutputTerminal(uint8_t id, uint16_t type, uint8_t source);
    ConfigurationBuilder& StreamingGeneral(uint8_t terminalLink, uint8_t delay = 1);
    ConfigurationBuilder& FormatTypeI(const PcmFormat& format);
    ConfigurationBuilder& AudioEndpointGeneral(bool samplingFrequencyControl);
    // MIDI streaming parts: header, jacks, and the class endpoint listing the
    // embedded jacks an endpoint carries.
    ConfigurationBuilder& MidiHeader();
    ConfigurationBuilder& MidiInJack(uint8_t id, bool embedded);
    ConfigurationBuilder& MidiOutJack(uint8_t id, bool embedded, uint8_t sourceJack);
    ConfigurationBuilder& MidiEndpoint(std::initializer_list<uint8_t> jacks);

    // The whole configuration descriptor.
    std::vector<uint8_t> Build() const;

private:
    void Add(const std::vector<uint8_t>& descriptor);
    void PatchHeader(std::vector<uint8_t>& out) const;

    std::vector<uint8_t> mHead;
    std::vector<uint8_t> mBody;
    // Class headers to patch with their total length: where, and whether the
    // endpoints that follow count (MIDI streaming) or end it (audio control).
    std::vector<std::pair<size_t, bool>> mClassHeaders;
    uint8_t mInterfaces = 0;
};

} // namespace sim
