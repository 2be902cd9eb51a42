/*
 * Assembles one heap-allocated APIDeviceInfo record in place and hands out copies of it. The
 * counts inside the record double as the builder's cursor: an adding call fills the slot at the
 * current count, and later calls reach that slot again as the last one in use. Calls must
 * therefore run from the outside in: configuration, interface, alternate setting, then its rates
 * and endpoints. The feature calls are independent of that order.
 */
#include "drivers/common/testing/APIDeviceInfoBuilder.h"

#include <cstring>
#include <stdexcept>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

namespace drivercommon::test {

namespace {
std::unique_ptr<APIDeviceInfo> zeroedInfo()
{
    // The counts must start at 0, because the adding methods use them as the index of the next
    // free slot.
    auto info = std::make_unique<APIDeviceInfo>();
    std::memset(info.get(), 0, sizeof(APIDeviceInfo));
    return info;
}
void require(bool ok, const char* what)
{
    if (!ok)
        throw std::length_error(what);
}
} // namespace

APIDeviceInfoBuilder::APIDeviceInfoBuilder(uint16_t vendor, uint16_t product, uint16_t release) : mInfo(zeroedInfo())
{
    mInfo->idVendor = vendor;
    mInfo->idProduct = product;
    mInfo->bcdDevice = release;
}

// Copies the record itself, so the two builders can diverge from a common start. With the copy
// operations declared there is no implicit move, so even std::move copies and mInfo is never left
// null.
APIDeviceInfoBuilder::APIDeviceInfoBuilder(const APIDeviceInfoBuilder& other) : mInfo(other.build()) {}

APIDeviceInfoBuilder& APIDeviceInfoBuilder::operator=(const APIDeviceInfoBuilder& other)
{
    // The new copy is complete before the old record is released, so a failed allocation leaves
    // this builder unchanged. References obtained earlier from info() or the current...() helpers
    // dangle after the assignment.
    if (this != &other)
        mInfo = other.build();
    return *this;
}

APIConfigInfo& APIDeviceInfoBuilder::currentConfiguration()
{
    // With a count of 0, the index count - 1 would fall outside the array.
    require(mInfo->numConfigurations > 0, "no configuration added yet");
    return mInfo->configurations[mInfo->numConfigurations - 1];
}

APIInterfaceInfo& APIDeviceInfoBuilder::currentInterface()
{
    APIConfigInfo& config = currentConfiguration();
    require(config.numInterfaces > 0, "no interface added yet");
    return config.interfaces[config.numInterfaces - 1];
}

APIInterfaceAlternateInfo& APIDeviceInfoBuilder::currentAlternate()
{
    APIInterfaceInfo& interface = currentInterface();
    require(interface.numAlternates > 0, "no alternate setting added yet");
    return interface.alternates[interface.numAlternates - 1];
}

APIDeviceInfoBuilder& APIDeviceInfoBuilder::configuration(uint8_t configurationValue)
{
    // Checked before the count is raised, so a throw leaves the record as it was. The first call
    // takes slot 0 and leaves the count at 1.
    require(mInfo->numConfigurations < kAPIMaxConfigurations, "too many configurations");
    APIConfigInfo& config = mInfo->configurations[mInfo->numConfigurations++];
    config.bConfigurationValue = configurationValue;
    return *this;
}

APIDeviceInfoBuilder& APIDeviceInfoBuilder::interface(uint8_t interfaceNumber, uint8_t subclass)
{
    APIConfigInfo& config = currentConfiguration();
    require(config.numInterfaces < kAPIMaxInterfaces, "too many interfaces");
    APIInterfaceInfo& interface = config.interfaces[config.numInterfaces++];
    interface.bInterfaceNumber = interfaceNumber;
    interface.bInterfaceSubClass = subclass;
    return *this;
}

APIDeviceInfoBuilder& APIDeviceInfoBuilder::alternate(uint8_t alternateSetting, uint8_t bits, uint8_t channels)
{
    APIInterfaceInfo& interface = currentInterface();
    require(interface.numAlternates < kAPIMaxAlternates, "too many alternate settings");
    APIInterfaceAlternateInfo& alternate = interface.alternates[interface.numAlternates++];
    alternate.bAlternateSetting = alternateSetting;
    alternate.streaming.bBitResolution = bits;
    alternate.streaming.bNrChannels = channels;
    return *this;
}

APIDeviceInfoBuilder& APIDeviceInfoBuilder::rates(std::initializer_list<uint32_t> discreteRates)
{
    APIStreamingInfo& s = currentAlternate().streaming;
    // Checked before any write, so an oversized list keeps the earlier rates. A shorter list
    // leaves old entries behind: two rates after three give numRates 2 with rates[2] stale, so
    // readers must stop at numRates.
    require(discreteRates.size() <= kAPIMaxRates, "too many rates");
    s.continuous = 0;
    s.numRates = static_cast<uint8_t>(discreteRates.size());
    s.lowerRate = s.upperRate = 0;
    unsigned i = 0;
    for (uint32_t rate : discreteRates)
        s.rates[i++] = rate;
    return *this;
}

APIDeviceInfoBuilder& APIDeviceInfoBuilder::rateRange(uint32_t lower, uint32_t upper)
{
    APIStreamingInfo& s = currentAlternate().streaming;
    // Replaces a discrete list by zeroing its count; the bounds are stored without checking their
    // order.
    s.continuous = 1;
    s.numRates = 0;
    s.lowerRate = lower;
    s.upperRate = upper;
    return *this;
}

APIDeviceInfoBuilder& APIDeviceInfoBuilder::endpoint(uint8_t address, uint16_t maxPacketSize)
{
    APIInterfaceAlternateInfo& alternate = currentAlternate();
    require(alternate.numEndpoints < kAPIMaxEndpoints, "too many endpoints");
    APIEndpointInfo& e = alternate.endpoints[alternate.numEndpoints++];
    e.bEndpointAddress = address;
    e.wMaxPacketSize = maxPacketSize;
    return *this;
}

APIDeviceInfoBuilder& APIDeviceInfoBuilder::feature(eSpecFeatureEnum flag)
{
    mInfo->features.setFeature(flag);
    return validFeatures();
}

APIDeviceInfoBuilder& APIDeviceInfoBuilder::invalidFeature(eSpecFeatureEnum flag)
{
    // Does not clear a valid mark set by an earlier call.
    mInfo->features.setFeature(flag);
    return *this;
}

APIDeviceInfoBuilder& APIDeviceInfoBuilder::streamInterfaces(uint8_t inputInterface, uint8_t inputAlternate,
                                                             uint8_t outputInterface, uint8_t outputAlternate)
{
    APISpecificFeatures& f = mInfo->features;
    f.inputInterface = inputInterface;
    f.inputAlternate = inputAlternate;
    f.outputInterface = outputInterface;
    f.outputAlternate = outputAlternate;
    return validFeatures();
}

APIDeviceInfoBuilder& APIDeviceInfoBuilder::validFeatures()
{
    mInfo->features.setFeature(kSpecFeatureValid);
    return *this;
}

std::unique_ptr<APIDeviceInfo> APIDeviceInfoBuilder::build() const
{
    auto copy = std::make_unique<APIDeviceInfo>();
    // A bytewise copy, so the builder can go on changing without affecting records already built.
    std::memcpy(copy.get(), mInfo.get(), sizeof(APIDeviceInfo));
    return copy;
}

} // namespace drivercommon::test

TALVO_COMMON_END
