#pragma once
// A device identity (vendor, product, release) with the device-family tests.
// Tests answer from the device's feature record when it is valid, else from
// the fixed identities of DeviceIdentities.h.
#include "drivers/common/records/DeviceDescription.h"

#include <cstdint>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

class VIDPID {
public:
    VIDPID(uint16_t vendor, uint16_t product, uint16_t release, const APISpecificFeatures* features);
    // The identity and feature record of a device description.
    static VIDPID fromDeviceInfo(const APIDeviceInfo& info);

    // Vendor and product must match; the release too unless it is 0xFFFF.
    bool isDevice(uint16_t vendor, uint16_t product, uint16_t release = 0xFFFF) const;

    bool isKarnCompatible() const;
    bool isKRN192Compatible() const;
    bool isKRN30Compatible() const;
    bool isAC3compatible() const;
    // Pass whether the device runs at high speed: a bulk device counts as one only then.
    bool isVantrelBulkDevice(bool usb2) const;
    bool isVantrelBulkInIsocOutDevice(bool usb2) const;
    bool isVarnakFarlink() const;
    // Without a digital input (no clock to follow but the device's own).
    bool hasNoDigitalInput() const;
    // The clock sources the device offers, numbered from 0: two where its
    // clock can be chosen, one elsewhere (the kernel driver keeps any other
    // number as 0).
    unsigned clockSources() const;

    uint16_t idVendor() const { return mVendor; }
    uint16_t idProduct() const { return mProduct; }
    uint16_t bcdDevice() const { return mRelease; }
    const APISpecificFeatures* features() const { return mFeatures; }
    // The feature record is present and marked valid.
    bool hasValidFeatures() const;

private:
    bool validFeature(eSpecFeatureEnum feature) const;
    bool isKarnFallbackDevice() const;

    uint16_t mVendor;
    uint16_t mProduct;
    uint16_t mRelease;
    const APISpecificFeatures* mFeatures;
};

TALVO_COMMON_END
