/*
 * Answers what a device can do from its identity and its feature record. Where a test knows both
 * sources, a valid record overrides the fixed identities, even when it says no; other tests go by
 * the record alone or by the identity alone. The clock source count builds on these tests and adds
 * the kernel roles.
 */
#include "drivers/common/VIDPID.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

VIDPID::VIDPID(uint16_t vendor, uint16_t product, uint16_t release, const APISpecificFeatures* features)
    : mVendor(vendor), mProduct(product), mRelease(release), mFeatures(features)
{
}

// The result points into info rather than copying the features, so the description must outlive
// it.
VIDPID VIDPID::fromDeviceInfo(const APIDeviceInfo& info)
{
    return VIDPID(info.idVendor, info.idProduct, info.bcdDevice, &info.features);
}

bool VIDPID::isDevice(uint16_t vendor, uint16_t product, uint16_t release) const
{
    return DeviceIdentity{vendor, product, release}.matches(mVendor, mProduct, mRelease);
}

bool VIDPID::hasValidFeatures() const
{
    // The null test comes first, so callers may follow mFeatures once this has returned true.
    return mFeatures != nullptr && mFeatures->isValid();
}

bool VIDPID::validFeature(eSpecFeatureEnum feature) const
{
    return hasValidFeatures() && mFeatures->hasFeature(feature);
}

bool VIDPID::isKarnFallbackDevice() const
{
    return kKarnFallbackDevice.matches(mVendor, mProduct, mRelease);
}

bool VIDPID::isKarnCompatible() const
{
    return hasValidFeatures() ? mFeatures->hasFeature(kSpecFeatureKarn) : isKarnFallbackDevice();
}

bool VIDPID::isKRN192Compatible() const
{
    return hasValidFeatures() ? mFeatures->hasFeature(kSpecFeatureKRN192) : isKarnFallbackDevice();
}

bool VIDPID::isKRN30Compatible() const
{
    return isDevice(kVantrelVendorID, kKRN30ProductID);
}

bool VIDPID::isAC3compatible() const
{
    // Without a valid record the answer is no, since there is no fixed identity to fall back on;
    // the bulk test below works the same way.
    return validFeature(kSpecFeatureAC3);
}

bool VIDPID::isVantrelBulkDevice(bool usb2) const
{
    return validFeature(kSpecFeatureBulk) && usb2;
}

bool VIDPID::isVantrelBulkInIsocOutDevice(bool usb2) const
{
    if (!usb2)
        return false;
    if (hasValidFeatures())
        return mFeatures->hasFeature(kSpecFeatureBulkInIsocOut);
    return identityInList(kBulkInIsocOutDevices, mVendor, mProduct, mRelease) ||
           kBulkInIsocOutFurtherDevice.matches(mVendor, mProduct, mRelease);
}

bool VIDPID::isVarnakFarlink() const
{
    if (mVendor != kVarnakVendorID)
        return false;
    for (uint16_t product : kVarnakFarlinkProducts)
        if (mProduct == product)
            return true;
    return false;
}

bool VIDPID::hasNoDigitalInput() const
{
    return hasValidFeatures() ? mFeatures->hasFeature(kSpecFeatureNoDigitalInput)
                              : hasKernelRole(KernelDeviceRole::RRA, mVendor, mProduct, mRelease);
}

unsigned VIDPID::clockSources() const
{
    auto role = [this](KernelDeviceRole r) { return hasKernelRole(r, mVendor, mProduct, mRelease); };
    // The two-clock interface; a clock-select device, whose input interface
    // (analog or digital) follows the source.
    if (isDevice(kClockSourceMakerVendorID, kTwoClockProductID) || role(KernelDeviceRole::ClockSelect))
        return 2;
    // The framework's family (and its two models without a record) with a
    // digital input: the input-select status byte carries the clock, written
    // as asked and read back as the device runs it.
    const bool statusByteClock = isKarnCompatible() || role(KernelDeviceRole::KF1) || role(KernelDeviceRole::KF2);
    // The whole && chain is the condition of the ?: operator. A Karn-compatible device with a
    // digital input and no NoSelector role gives 2; take away the digital input and it gives 1.
    return statusByteClock && !role(KernelDeviceRole::NoSelector) && !hasNoDigitalInput() ? 2 : 1;
}

TALVO_COMMON_END
