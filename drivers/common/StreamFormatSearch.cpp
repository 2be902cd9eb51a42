/*
 * Finds, in one configuration of a device description, the first alternate setting that carries a
 * wanted sample format in the wanted direction, and works out what the found streams cost in USB
 * bandwidth. The search goes through interfaces, alternates and endpoints in stored order: the
 * format is tested once per alternate, then its endpoints are tried until one qualifies. The
 * result record it fills is what the bandwidth sum takes, where the found flag decides whether a
 * stream counts. No state is kept between calls.
 */
#include "drivers/common/StreamFormatSearch.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/VIDPID.h"

#include <algorithm>
#include "drivers/common/BuildNamespace.h"

TALVO_COMMON_BEGIN

namespace {

bool offersRate(const APIStreamingInfo& s, unsigned rate, bool discreteOnly)
{
    // A continuous value of 0 means a list of discrete rates and 1 a range with both ends
    // included; with any other value no rate is offered. The list length is capped so that a
    // larger numRates cannot lead the search past the array.
    if (s.continuous == 0) {
        const unsigned count = std::min<unsigned>(s.numRates, kAPIMaxRates);
        return std::find(s.rates, s.rates + count, rate) != s.rates + count;
    }
    return s.continuous == 1 && !discreteOnly && s.lowerRate <= rate && rate <= s.upperRate;
}

// Whether the setting may be taken at endpoint e.
bool endpointQualifies(const VIDPID& device, const APIInterfaceInfo& interface,
                       const APIInterfaceAlternateInfo& alternate, const APIEndpointInfo& e, bool isOutput)
{
    // A valid feature record decides alone: the endpoint is not looked at, so a matching alternate
    // qualifies at its first endpoint. One without endpoints is still passed over, because the
    // caller's loop never asks about it.
    if (device.hasValidFeatures()) {
        const APISpecificFeatures& f = *device.features();
        const uint8_t wantedInterface = isOutput ? f.outputInterface : f.inputInterface;
        const uint8_t wantedAlternate = isOutput ? f.outputAlternate : f.inputAlternate;
        return interface.bInterfaceNumber == wantedInterface && alternate.bAlternateSetting == wantedAlternate;
    }
    if (identityInList(kFixedInterfaceDevices, device.idVendor(), device.idProduct(), device.bcdDevice()))
        return interface.bInterfaceNumber == (isOutput ? 1 : 2) && alternate.bAlternateSetting == 2;
    unsigned packetSize = e.wMaxPacketSize;
    if (!isOutput && device.isVantrelBulkDevice(true) && interface.bInterfaceNumber != 1)
        packetSize = 0;
    // The endpoint must take packets of at least 4 bytes and run in the direction asked for.
    return packetSize >= 4 && e.isInput() == !isOutput;
}

} // namespace

APIDeviceInfoScanResult scanAPIDeviceInfo(const APIDeviceInfo& info, unsigned configuration, unsigned rate,
                                          uint8_t bits, uint8_t channels, bool discreteOnly, bool isOutput)
{
    // The request is echoed into the result even when nothing is found. The interface and
    // alternate then stay 0, which is also a valid position, so they mean something only when
    // found is true.
    APIDeviceInfoScanResult result{};
    result.configuration = static_cast<uint16_t>(configuration);
    result.sampleRate = rate;
    result.bitsPerSample = bits;
    result.channels = channels;
    // The counts come from the kernel driver's record: never index past the arrays.
    if (configuration >= info.numConfigurations || configuration >= kAPIMaxConfigurations)
        return result;
    const VIDPID device = VIDPID::fromDeviceInfo(info);
    const APIConfigInfo& config = info.configurations[configuration];
    const unsigned interfaces = std::min<unsigned>(config.numInterfaces, kAPIMaxInterfaces);
    for (unsigned i = 0; i < interfaces; ++i) {
        const APIInterfaceInfo& interface = config.interfaces[i];
        const unsigned alternates = std::min<unsigned>(interface.numAlternates, kAPIMaxAlternates);
        for (unsigned a = 0; a < alternates; ++a) {
            const APIInterfaceAlternateInfo& alternate = interface.alternates[a];
            const APIStreamingInfo& s = alternate.streaming;
            if (s.bBitResolution != bits || s.bNrChannels != channels || !offersRate(s, rate, discreteOnly))
                continue;
            const unsigned endpoints = std::min<unsigned>(alternate.numEndpoints, kAPIMaxEndpoints);
            for (unsigned e = 0; e < endpoints; ++e) {
                if (endpointQualifies(device, interface, alternate, alternate.endpoints[e], isOutput)) {
                    result.found = true;
                    // These are positions in the description's arrays, not the bInterfaceNumber
                    // and bAlternateSetting that endpointQualifies compares.
                    result.interface = static_cast<uint16_t>(i);
                    result.alternate = static_cast<uint16_t>(a);
                    return result;
                }
            }
        }
    }
    return result;
}

int getBytesFromBits(int bits)
{
    switch (bits) {
    case 16:
        return 2;
    case 20:
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}

uint8_t QvAudio__bytesFromBits(int bits)
{
    return static_cast<uint8_t>(getBytesFromBits(bits));
}

unsigned usbCalculateBandwidth(APIDeviceInfoScanResult& input, APIDeviceInfoScanResult& output)
{
    unsigned total = 0;
    // Each stream is rounded down by itself: 24 bits, 2 channels at 44100 give 3 * 2 * 44100 /
    // 1000 = 264, so two such streams add up to 528, not 529.
    for (const APIDeviceInfoScanResult* stream : {&input, &output})
        if (stream->found)
            total += unsigned(getBytesFromBits(stream->bitsPerSample)) * stream->channels * stream->sampleRate / 1000;
    return total;
}

// ---- JV_DeviceDescriptor ------------------------------------------------------------

bool JV_DeviceDescriptor::isDevice(uint16_t vendor, uint16_t product, uint16_t release) const
{
    return DeviceIdentity{vendor, product, release}.matches(idVendor, idProduct, bcdDevice);
}

void JV_DeviceDescriptor::clear()
{
    *this = JV_DeviceDescriptor{};
}

TALVO_COMMON_END
