#pragma once
// The VST 3 wrapper's identity, defined once: the maker's names and
// addresses in the factory and class records, the wrapper bundle's
// identifier (the directory request and the view find the bundle by it),
// the two classes with their IDs in both byte orders, and their texts.
// The values are this project's own choice.
#include "drivers/common/DriverIdentifiers.h"

#include <cstdint>

namespace vst3wrapper {

#define TALVO_VST3_BUNDLE_IDENTIFIER TALVO_IDENTIFIER_ROOT ".TalvoControlVST3"
constexpr const char kBundleIdentifier[] = TALVO_VST3_BUNDLE_IDENTIFIER;

constexpr const char kVendor[] = "Morvex Music";
constexpr const char kVendorUrl[] = "https://www.morvex-music.com";
constexpr const char kVendorEmail[] = "support@morvex-music.com";

constexpr const char kClassVersion[] = "5.1.7.00";
constexpr const char kSdkVersion[] = "VST 3.5.0";
constexpr const char kSubCategories[] = "Fx|Instrument|External";
// The preference that selects the cross-platform class IDs and names.
constexpr const char kCrossPlatformKey[] = "VST3CrossPlatformCompatibility";

constexpr int kClassCount = 2;
constexpr const char* kClassNames[kClassCount] = {"Talvo ZN", "Talvo ZN Mirel"};
constexpr const char kCrossPlatformSuffix[] = " Win";
// Class IDs in memory order (normal mode).
constexpr uint8_t kClassIds[kClassCount][16] = {
    {0xB4, 0x9F, 0x90, 0xD9, 0x73, 0x5F, 0x43, 0x05, 0xAC, 0x53, 0x97, 0xBE, 0x89, 0x58, 0xCD, 0x31},
    {0x0B, 0x38, 0x4C, 0x1B, 0xEA, 0xDB, 0x40, 0x67, 0x9E, 0x8E, 0xEE, 0xE2, 0x33, 0xA9, 0x8C, 0x9C},
};

} // namespace vst3wrapper
