#pragma once
// The USB description of a device as the kernel driver hands it to user space
// (APIDeviceInfo, 98,964 bytes, little-endian): configurations, interfaces,
// alternate settings with their stream formats and endpoints, and the
// device-specific feature record from the driver's personality.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

#pragma pack(push, 4)

// The USB standard device descriptor without its length and type bytes.
struct JV_DeviceDescriptor {
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;

    // Vendor and product must match; the release too unless it is 0xFFFF.
    bool isDevice(uint16_t vendor, uint16_t product, uint16_t release) const;
    void clear();
};

constexpr unsigned kAPIMaxConfigurations = 4;
constexpr unsigned kAPIMaxInterfaces = 16;
constexpr unsigned kAPIMaxAlternates = 16;
constexpr unsigned kAPIMaxEndpoints = 4;
constexpr unsigned kAPIMaxRates = 16;

// Stream format of one alternate setting.
struct APIStreamingInfo {
    uint8_t bBitResolution;
    uint8_t bNrChannels;
    uint8_t continuous; // 1: one continuous range lowerRate..upperRate; 0: discrete rates
    uint8_t numRates;
    uint32_t lowerRate;
    uint32_t upperRate;
    uint32_t rates[kAPIMaxRates];
};

struct APIEndpointInfo {
    uint16_t wMaxPacketSize;
    uint8_t bEndpointAddress; // bit 7 set: IN endpoint
    uint8_t reserved;

    bool isInput() const { return (bEndpointAddress & 0x80) != 0; }
};

struct APIInterfaceAlternateInfo {
    uint8_t bAlternateSetting;
    uint8_t reserved1;
    uint8_t numEndpoints;
    uint8_t reserved3;
    APIStreamingInfo streaming;
    APIEndpointInfo endpoints[kAPIMaxEndpoints];
};

struct APIInterfaceInfo {
    uint8_t bInterfaceNumber;
    uint8_t bInterfaceSubClass;
    uint8_t numAlternates;
    uint8_t reserved;
    APIInterfaceAlternateInfo alternates[kAPIMaxAlternates];
};

struct APIConfigInfo {
    uint8_t iConfiguration;
    uint8_t bConfigurationValue;
    uint8_t numInterfaces;
    uint8_t reserved;
    APIInterfaceInfo interfaces[kAPIMaxInterfaces];
};

// Feature flags of the personality's device record, one byte each (1 = set).
enum eSpecFeatureEnum : unsigned {
    kSpecFeatureKarn = 0,                // Karn compatible
    kSpecFeatureBulk = 1,                // audio over bulk transfers
    kSpecFeatureBulkInIsocOut = 2,       // bulk input, isochronous output
    kSpecFeatureRawMidiVendorPort = 3,   // raw MIDI over the vendor port
    kSpecFeatureMidiVendorPort = 4,      // regular MIDI over the vendor port
    kSpecFeatureKRN192 = 5,              // KRN192 compatible
    kSpecFeatureRequestsWhileStreaming = 7,
    kSpecFeatureNoDigitalInput = 8,
    // Byte 9 has two readers: the kernel driver reads the personality's byte as
    // "rate also set on the output pipes"; the device commons mark their own copy
    // of the record with it once they have looked for the personality.
    kSpecFeatureRateOnOutputPipes = 9,
    kSpecFeaturePersonalityRead = 9,
    kSpecFeatureNoInputs = 10,           // the device reports no inputs
    kSpecFeature192k = 12,
    kSpecFeatureNoUSB1Mode = 13,
    kSpecFeatureDigitalOutTransmitter = 14,
    kSpecFeatureAC3 = 15,                // AC-3 capable
    kSpecFeatureUSB1ModeInStatus = 16,
    kSpecFeatureRouting = 17,            // routing kept by the settings store; output pair routing
    kSpecFeatureFirmwareVersionText = 18,
    kSpecFeatureExtendedChannelData = 19,
    kSpecFeatureDigitalOutSelector = 20,
    kBuildDummyDescriptor = 22,          // synthesise the stream formats
    kSpecFeatureValid = 63,              // the record is valid
};
constexpr unsigned kSpecFeatureCount = 64;

// Device-specific settings from the kernel driver's personality (380 bytes).
struct APISpecificFeatures {
    APIStreamingInfo fullSpeedInput;
    APIStreamingInfo fullSpeedOutput;
    APIStreamingInfo highSpeedInput;
    APIStreamingInfo highSpeedOutput;
    uint8_t inputInterface;
    uint8_t inputAlternate;
    uint8_t outputInterface;
    uint8_t outputAlternate;
    uint8_t midiInterface;
    uint8_t midiAlternate;
    uint8_t reserved310[2];
    uint8_t mFlags[kSpecFeatureCount]; // mFlags[kSpecFeatureValid] is the validity byte
    uint8_t reserved376[4];

    bool isValid() const { return mFlags[kSpecFeatureValid] != 0; }
    bool hasFeature(eSpecFeatureEnum feature) const { return mFlags[feature] != 0; }
    void setFeature(eSpecFeatureEnum feature) { mFlags[feature] = 1; }
    // All four formats alike: `channels` x `bits` at the discrete `rates`
    // (at most kAPIMaxRates), the stream starting at `startRate` (the
    // record's frequency word).
    void setEveryFormat(uint8_t channels, uint8_t bits, std::initializer_list<uint32_t> rates, uint32_t startRate)
    {
        for (APIStreamingInfo* f : {&fullSpeedInput, &fullSpeedOutput, &highSpeedInput, &highSpeedOutput}) {
            f->bBitResolution = bits;
            f->bNrChannels = channels;
            f->numRates = 0;
            for (uint32_t rate : rates)
                if (f->numRates < kAPIMaxRates)
                    f->rates[f->numRates++] = rate;
            f->lowerRate = startRate;
        }
    }
};

struct APIDeviceInfo {
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t numConfigurations;
    uint8_t reserved;
    APIConfigInfo configurations[kAPIMaxConfigurations];
    APISpecificFeatures features;
};

// Result of scanAPIDeviceInfo; only meaningful with found set.
struct APIDeviceInfoScanResult {
    bool found;
    uint8_t reserved1;
    uint16_t configuration; // index
    uint16_t interface;     // index in the configuration
    uint16_t alternate;     // index in the interface
    uint32_t sampleRate;
    uint8_t bitsPerSample;
    uint8_t channels;
    uint8_t reserved14[2];
};

#pragma pack(pop)

static_assert(sizeof(JV_DeviceDescriptor) == 16);
static_assert(offsetof(JV_DeviceDescriptor, bDeviceClass) == 2);
static_assert(offsetof(JV_DeviceDescriptor, bMaxPacketSize0) == 5);
static_assert(offsetof(JV_DeviceDescriptor, idVendor) == 6);
static_assert(offsetof(JV_DeviceDescriptor, idProduct) == 8);
static_assert(offsetof(JV_DeviceDescriptor, bcdDevice) == 10);
static_assert(offsetof(JV_DeviceDescriptor, iManufacturer) == 12);
static_assert(offsetof(JV_DeviceDescriptor, bNumConfigurations) == 15);

static_assert(sizeof(APIStreamingInfo) == 76);
static_assert(offsetof(APIStreamingInfo, continuous) == 2);
static_assert(offsetof(APIStreamingInfo, numRates) == 3);
static_assert(offsetof(APIStreamingInfo, lowerRate) == 4);
static_assert(offsetof(APIStreamingInfo, upperRate) == 8);
static_assert(offsetof(APIStreamingInfo, rates) == 12);
static_assert(sizeof(APIEndpointInfo) == 4);
static_assert(offsetof(APIEndpointInfo, bEndpointAddress) == 2);
static_assert(sizeof(APIInterfaceAlternateInfo) == 96);
static_assert(offsetof(APIInterfaceAlternateInfo, numEndpoints) == 2);
static_assert(offsetof(APIInterfaceAlternateInfo, streaming) == 4);
static_assert(offsetof(APIInterfaceAlternateInfo, endpoints) == 80);
static_assert(sizeof(APIInterfaceInfo) == 1540);
static_assert(offsetof(APIInterfaceInfo, numAlternates) == 2);
static_assert(offsetof(APIInterfaceInfo, alternates) == 4);
static_assert(sizeof(APIConfigInfo) == 24644);
static_assert(offsetof(APIConfigInfo, numInterfaces) == 2);
static_assert(offsetof(APIConfigInfo, interfaces) == 4);
static_assert(sizeof(APISpecificFeatures) == 380);
static_assert(offsetof(APISpecificFeatures, fullSpeedOutput) == 76);
static_assert(offsetof(APISpecificFeatures, highSpeedInput) == 152);
static_assert(offsetof(APISpecificFeatures, highSpeedOutput) == 228);
static_assert(offsetof(APISpecificFeatures, inputInterface) == 304);
static_assert(offsetof(APISpecificFeatures, inputAlternate) == 305);
static_assert(offsetof(APISpecificFeatures, outputInterface) == 306);
static_assert(offsetof(APISpecificFeatures, outputAlternate) == 307);
static_assert(offsetof(APISpecificFeatures, midiInterface) == 308);
static_assert(offsetof(APISpecificFeatures, mFlags) == 312);
static_assert(offsetof(APISpecificFeatures, mFlags) + kSpecFeatureValid == 375);
static_assert(sizeof(APIDeviceInfo) == 98964);
static_assert(offsetof(APIDeviceInfo, bcdDevice) == 4);
static_assert(offsetof(APIDeviceInfo, numConfigurations) == 6);
static_assert(offsetof(APIDeviceInfo, configurations) == 8);
static_assert(offsetof(APIDeviceInfo, features) == 98584);
static_assert(sizeof(APIDeviceInfoScanResult) == 16);
static_assert(offsetof(APIDeviceInfoScanResult, configuration) == 2);
static_assert(offsetof(APIDeviceInfoScanResult, interface) == 4);
static_assert(offsetof(APIDeviceInfoScanResult, alternate) == 6);
static_assert(offsetof(APIDeviceInfoScanResult, sampleRate) == 8);
static_assert(offsetof(APIDeviceInfoScanResult, bitsPerSample) == 12);
static_assert(offsetof(APIDeviceInfoScanResult, channels) == 13);

TALVO_COMMON_END
