/*
 * Copies class-specific interface descriptors out of a configuration's byte stream, and reads or
 * writes audio formats in the copied bytes. Those bytes are the only state: byte 0 is the length,
 * byte 7 the number of rates, and three-byte little-endian rates follow from byte 8. Scanned and
 * synthesised parts share this layout, so the same readers serve both. A synthesised part needs
 * genInit first, then genAddSR or genAddSRBitmap, because the adders continue from the length and
 * count already stored.
 */
#include "drivers/kernel/usb/QvInterfaceSpecific.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "drivers/kernel/usb/DescriptorCodes.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstring>

TALVO_KERNEL_BEGIN

namespace {

// Copies the next class-specific interface descriptor into `data` (at most
// `capacity` bytes) and consumes it whole.
[[nodiscard]] bool scanClassSpecific(USBByteBuffer& buffer, uint8_t* data, uint32_t capacity, const char* typeError)
{
    uint8_t length = buffer.peek(0);
    uint8_t type = usbdesc::nextType(buffer);
    std::memset(data, 0, capacity);
    if (type != usbdesc::kCSInterface) {
        IOLog("USB: %s 0x%X\n", typeError, type);
        return false;
    }
    uint32_t start = buffer.mReadPos;
    buffer.read(data, length < capacity ? length : capacity);
    // The read above stops at the capacity, so the rest is skipped from the saved start: a
    // 200-byte descriptor scanned into 128 bytes leaves 72 that would otherwise be taken for the
    // next descriptor.
    usbdesc::passDescriptor(buffer, start, length);
    return true;
}

constexpr uint32_t kBitmapRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};

} // namespace

bool QvInterfaceDescriptorSpecificAC::scan(USBByteBuffer& buffer)
{
    return scanClassSpecific(buffer, m_aData, kSize, "ERROR Wrong descriptor type QvInterfaceDescriptorSpecificAC::scan");
}

void QvInterfaceDescriptorSpecificAC::clear()
{
    std::memset(m_aData, 0, kSize);
}

bool QvInterfaceDescriptorSpecificAS::scan(USBByteBuffer& buffer)
{
    return scanClassSpecific(buffer, m_aData, kSize, "ERROR Wrong descriptor type ");
}

void QvInterfaceDescriptorSpecificAS::clear()
{
    std::memset(m_aData, 0, kSize);
}

uint32_t QvInterfaceDescriptorSpecificAS::rateAt(uint32_t index) const
{
    uint32_t at = 8 + 3 * index;
    // Index 81 starts at byte 251 and fits; index 82 starts at 254 and would need byte 256, so it
    // yields 0.
    if (at + 3 > kSize)
        return 0;
    return uint32_t(m_aData[at]) | uint32_t(m_aData[at + 1]) << 8 | uint32_t(m_aData[at + 2]) << 16;
}

uint32_t QvInterfaceDescriptorSpecificAS::getFrequency(uint8_t index) const
{
    if (!isFormatType() || isContinousFrequency() || index >= m_aData[7])
        return 0;
    return rateAt(index);
}

void QvInterfaceDescriptorSpecificAS::clearFrequency(uint8_t index)
{
    uint32_t at = 8 + 3 * uint32_t(index);
    if (at + 3 <= kSize)
        std::memset(m_aData + at, 0, 3);
}

void QvInterfaceDescriptorSpecificAS::setNumChannels(uint8_t channels)
{
    QvIOTrace t(nullptr, 0);
    t.trace("Setting to ", channels);
    m_aData[4] = channels;
}

void QvInterfaceDescriptorSpecificAS::getAPIStreamingInfo(APIStreamingInfo& info, const VIDPID& device) const
{
    std::memset(&info, 0, sizeof info);
    if (!isFormatType())
        return;
    info.bBitResolution = getBitResolution();
    info.bNrChannels = getNumChannels();
    info.continuous = isContinousFrequency() ? 1 : 0;
    if (info.continuous) {
        info.lowerRate = getLowerFrequency();
        info.upperRate = getUpperFrequency();
    }
    // A listed device reports the table's non-zero rates instead of its own count and list.
    // Resolution, channels and continuous bounds still come from the descriptor.
    for (const FixedRateListDevice& fixed : kFixedRateListDevices) {
        if (!fixed.device.matches(device.idVendor(), device.idProduct(), device.bcdDevice()))
            continue;
        for (uint32_t rate : fixed.rates)
            if (rate)
                info.rates[info.numRates++] = rate;
        return;
    }
    uint8_t count = m_aData[7];
    info.numRates = count > kAPIMaxRates ? uint8_t(kAPIMaxRates) : count;
    for (uint8_t i = 0; i < info.numRates; ++i)
        info.rates[i] = rateAt(i);
}

void QvInterfaceDescriptorSpecificAS::genInit(uint8_t channels, uint8_t bits)
{
    std::memset(m_aData, 0, kSize);
    m_aData[0] = 8;
    m_aData[1] = usbdesc::kCSInterface;
    m_aData[2] = usbdesc::kFormatTypeSubtype;
    m_aData[3] = usbdesc::kFormatTypeI;
    m_aData[4] = channels;
    m_aData[5] = bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : bits <= 32 ? 4 : 0;
    m_aData[6] = bits;
    // With count 0 the part reads as continuous, with both bounds 0, until the first genAddSR.
    m_aData[7] = 0;
}

void QvInterfaceDescriptorSpecificAS::genAddSR(uint32_t rate)
{
    QvIOTrace t(nullptr, 0);
    t.trace("Frequency", int(rate));
    // Byte 0 doubles as the write position: the first rate goes to bytes 8 to 10 and the length
    // becomes 11. After 82 rates it is 254.
    uint32_t at = m_aData[0];
    // A part holds at most 255 bytes: further rates are dropped.
    if (at + 3 > 255)
        return;
    m_aData[at] = uint8_t(rate);
    m_aData[at + 1] = uint8_t(rate >> 8);
    m_aData[at + 2] = uint8_t(rate >> 16);
    m_aData[7] = uint8_t(m_aData[7] + 1);
    m_aData[0] = uint8_t(at + 3);
}

void QvInterfaceDescriptorSpecificAS::genAddSRBitmap(unsigned long bits)
{
    for (unsigned i = 0; i < sizeof kBitmapRates / sizeof kBitmapRates[0]; ++i)
        if (bits & (1ul << i))
            genAddSR(kBitmapRates[i]);
}

TALVO_KERNEL_END
