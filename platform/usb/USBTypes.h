#pragma once
// Plain USB 2.0 values the bus and its devices share: setup packets, speeds,
// transfer types, descriptor and request numbers.
#include <cstdint>

namespace platform::usb {

enum class Speed : uint8_t { Low = 0, Full = 1, High = 2, Super = 3 };

enum class TransferType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

// The eight bytes of a control transfer's setup stage.
struct SetupPacket {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;

    bool IsIn() const { return (bmRequestType & 0x80) != 0; }
    uint8_t Type() const { return bmRequestType & 0x60; }      // standard, class, vendor
    uint8_t Recipient() const { return bmRequestType & 0x1F; } // device, interface, endpoint
};

namespace request {
// bmRequestType parts.
constexpr uint8_t kIn = 0x80;
constexpr uint8_t kStandard = 0x00;
constexpr uint8_t kClass = 0x20;
constexpr uint8_t kVendor = 0x40;
constexpr uint8_t kDevice = 0x00;
constexpr uint8_t kInterface = 0x01;
constexpr uint8_t kEndpoint = 0x02;
// Standard requests.
constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kSetFeature = 3;
constexpr uint8_t kSetAddress = 5;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kGetConfiguration = 8;
constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kGetInterface = 10;
constexpr uint8_t kSetInterface = 11;
// Feature selector of CLEAR_FEATURE on an endpoint.
constexpr uint16_t kEndpointHalt = 0;
// Audio class requests.
constexpr uint8_t kSetCur = 0x01;
constexpr uint8_t kGetCur = 0x81;
constexpr uint16_t kSamplingFrequencyControl = 0x0100;
} // namespace request

namespace descriptor {
constexpr uint8_t kDevice = 1;
constexpr uint8_t kConfiguration = 2;
constexpr uint8_t kString = 3;
constexpr uint8_t kInterface = 4;
constexpr uint8_t kEndpoint = 5;
constexpr uint8_t kCsInterface = 0x24;
constexpr uint8_t kCsEndpoint = 0x25;
constexpr uint8_t kHub = 0x29;
} // namespace descriptor

namespace usbclass {
constexpr uint8_t kAudio = 1;
constexpr uint8_t kAudioControl = 1;   // subclasses of kAudio
constexpr uint8_t kAudioStreaming = 2;
constexpr uint8_t kMidiStreaming = 3;
constexpr uint8_t kHid = 3;
constexpr uint8_t kHub = 9;
constexpr uint8_t kVendorSpecific = 0xFF;
} // namespace usbclass

constexpr uint16_t kLanguageEnglishUS = 0x0409;

// Frames are 1 ms; a high-speed frame holds 8 microframes of 125 us.
constexpr uint32_t kMicroframesPerFrame = 8;
constexpr uint64_t kFrameNs = 1'000'000;
constexpr uint64_t kMicroframeNs = kFrameNs / kMicroframesPerFrame;

} // namespace platform::usb
