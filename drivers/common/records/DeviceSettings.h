#pragma once
// Stream and device settings that travel between the kernel driver and user
// space: the channel settings, the extended device settings and the Varnak
// channel map.
#include <cstddef>
#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

class VIDPID;

#pragma pack(push, 4)

struct JvChannelSettings {
    uint32_t iFrequency; // Hz
    uint32_t iInChannels;
    uint32_t iInResolution; // bits per sample
    uint32_t iOutChannels;
    uint32_t iOutResolution;
    uint32_t uConfiguration; // index of the USB configuration
};

// Extended device settings; published as the property "ZkExtData".
struct JvZkExtData {
    uint32_t mDigitalLockFrequency;
    uint32_t mClockSource;
    uint32_t mUSB1Mode;
    uint32_t mDigitalOutMode;
    uint32_t mDigitalOutSelector;
    uint32_t mRoutingIn[3];
    uint32_t mRoutingOut[2];
    uint8_t mDigitalLock; // bit 0: running locked to a digital input clock
    uint8_t reserved[3];

    // Clock source, USB 1 mode and digital-out mode 0; routing 0, 1, 2 / 0, 1.
    // The digital-lock frequency and flag stay.
    void setDefaults();
    // Clock source, USB 1 mode and digital-out mode above 1 become 0.
    void validate();
};

// Keys of the property "ZkExtData": the ten words of JvZkExtData in order,
// then its digital-lock byte.
constexpr const char* kZkExtDataKeys[] = {
    "DigitalLockFrequency", "ClockSource", "USB1Mode",   "DigitalOutMode", "DigitalOutSelector", "RoutingIn0",
    "RoutingIn1",           "RoutingIn2",  "RoutingOut0", "RoutingOut1",    "DigitalLock",
};

constexpr uint32_t kVarnakNoChannel = 255;

struct JV_Varnak_ChannelMap {
    uint32_t mInputCodes[8];
    uint32_t mOutputCodes[8];

    void setDefaults(const VIDPID& device);
    // Marks the input and output channels (16 entries each) that the codes stand for.
    void getUsageList(bool* inputsUsed, bool* outputsUsed, const VIDPID& device) const;
};

struct JV_Varnak_ConfigAndMap {
    uint32_t mSampleRate;
    uint32_t mInputChannels;
    uint32_t mInputBits;
    uint32_t mOutputChannels;
    uint32_t mOutputBits;
    JV_Varnak_ChannelMap mChannelMap;
};

#pragma pack(pop)

static_assert(sizeof(JvChannelSettings) == 24);
static_assert(offsetof(JvChannelSettings, iInChannels) == 4);
static_assert(offsetof(JvChannelSettings, iInResolution) == 8);
static_assert(offsetof(JvChannelSettings, iOutChannels) == 12);
static_assert(offsetof(JvChannelSettings, iOutResolution) == 16);
static_assert(offsetof(JvChannelSettings, uConfiguration) == 20);

static_assert(sizeof(JvZkExtData) == 44);
static_assert(offsetof(JvZkExtData, mClockSource) == 4);
static_assert(offsetof(JvZkExtData, mUSB1Mode) == 8);
static_assert(offsetof(JvZkExtData, mDigitalOutMode) == 12);
static_assert(offsetof(JvZkExtData, mDigitalOutSelector) == 16);
static_assert(offsetof(JvZkExtData, mRoutingIn) == 20);
static_assert(offsetof(JvZkExtData, mRoutingOut) == 32);
static_assert(offsetof(JvZkExtData, mDigitalLock) == 40);
static_assert(sizeof(kZkExtDataKeys) / sizeof(kZkExtDataKeys[0]) == offsetof(JvZkExtData, mDigitalLock) / 4 + 1);

static_assert(sizeof(JV_Varnak_ChannelMap) == 64);
static_assert(offsetof(JV_Varnak_ChannelMap, mOutputCodes) == 32);
static_assert(sizeof(JV_Varnak_ConfigAndMap) == 84);
static_assert(offsetof(JV_Varnak_ConfigAndMap, mInputChannels) == 4);
static_assert(offsetof(JV_Varnak_ConfigAndMap, mInputBits) == 8);
static_assert(offsetof(JV_Varnak_ConfigAndMap, mOutputChannels) == 12);
static_assert(offsetof(JV_Varnak_ConfigAndMap, mOutputBits) == 16);
static_assert(offsetof(JV_Varnak_ConfigAndMap, mChannelMap) == 20);

TALVO_COMMON_END
