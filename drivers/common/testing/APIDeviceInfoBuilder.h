#pragma once
// Builds APIDeviceInfo records for tests: configurations, interfaces,
// alternate settings with discrete or continuous rates, endpoints and the
// feature record. Each call adds to the most recently added element:
//
//   auto info = APIDeviceInfoBuilder(kMorvexVendorID, kTalvoZNProductID, 0x0100)
//                   .configuration()
//                   .interface(1).alternate(0, 0, 0)
//                   .alternate(1, 24, 2).rates({44100, 48000}).endpoint(0x01, 294)
//                   .interface(2).alternate(1, 24, 2).rateRange(8000, 96000).endpoint(0x82, 294)
//                   .build();
//
// Adding more elements than the record holds throws std::length_error.
#include "drivers/common/records/DeviceDescription.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

namespace drivercommon::test {

class APIDeviceInfoBuilder {
public:
    APIDeviceInfoBuilder(uint16_t vendor, uint16_t product, uint16_t release);
    APIDeviceInfoBuilder(const APIDeviceInfoBuilder& other);
    APIDeviceInfoBuilder& operator=(const APIDeviceInfoBuilder& other);

    APIDeviceInfoBuilder& configuration(uint8_t configurationValue = 1);
    APIDeviceInfoBuilder& interface(uint8_t interfaceNumber, uint8_t subclass = 2);
    APIDeviceInfoBuilder& alternate(uint8_t alternateSetting, uint8_t bits, uint8_t channels);
    APIDeviceInfoBuilder& rates(std::initializer_list<uint32_t> discreteRates);
    APIDeviceInfoBuilder& rateRange(uint32_t lower, uint32_t upper);
    // Bit 7 of the address set: an IN endpoint.
    APIDeviceInfoBuilder& endpoint(uint8_t address, uint16_t maxPacketSize);

    // The feature record (380 bytes). Any of these marks the record valid.
    APIDeviceInfoBuilder& feature(eSpecFeatureEnum flag);
    APIDeviceInfoBuilder& streamInterfaces(uint8_t inputInterface, uint8_t inputAlternate, uint8_t outputInterface,
                                           uint8_t outputAlternate);
    APIDeviceInfoBuilder& validFeatures();
    // Flags set without marking the record valid (the fixed identity tests then apply).
    APIDeviceInfoBuilder& invalidFeature(eSpecFeatureEnum flag);

    std::unique_ptr<APIDeviceInfo> build() const;
    const APIDeviceInfo& info() const { return *mInfo; }

private:
    APIConfigInfo& currentConfiguration();
    APIInterfaceInfo& currentInterface();
    APIInterfaceAlternateInfo& currentAlternate();

    std::unique_ptr<APIDeviceInfo> mInfo;
};

} // namespace drivercommon::test

TALVO_COMMON_END
