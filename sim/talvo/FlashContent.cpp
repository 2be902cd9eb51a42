/*
 * Builds the byte images of the information block, signature and firmware header, and places them
 * in a FlashMemory. WriteTo uses Load, which sets bytes outright, so the result is the same
 * whether or not the flash was erased before.
 */
#include "sim/talvo/FlashContent.h"
#include "platform/system/Log.h"

#include "drivers/common/TalvoSerialField.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace flashlayout;

std::array<uint8_t, kInfoBlockSize> InformationBlock::Bytes() const
{
    std::array<uint8_t, kInfoBlockSize> b;
    b.fill(0xFF);
    if (!name.empty()) {
        // Zeroing first pads a short name; a name of 32 bytes or more fills the field and leaves
        // no ending zero.
        std::fill_n(b.begin(), 32, 0);
        std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 32));
    }
    std::copy(signature.begin(), signature.end(), b.begin() + 32);
    platform::log::LogIfFailed(talvoEncodeSerial(serial.c_str(), b.data() + 64), "talvoEncodeSerial");
    b[75] = day;
    b[76] = month;
    // The year goes high byte first: 2008 is 0x07D8, stored as 0x07 and 0xD8.
    b[77] = uint8_t(year >> 8);
    b[78] = uint8_t(year);
    b[79] = uint8_t(burnCounter >> 8);
    b[80] = uint8_t(burnCounter);
    b[81] = uint8_t(infoB >> 8);
    b[82] = uint8_t(infoB);
    return b;
}

std::array<uint8_t, 32> FlshSignature(const char* digits14, uint32_t userPairs)
{
    std::array<uint8_t, 32> s{};
    std::memcpy(s.data(), "FLSH", 4);
    std::memcpy(s.data() + 4, digits14, std::min<size_t>(std::strlen(digits14), 14));
    // Pair 0 sets 0x80 in byte 18, pair 9 sets 0x40 in byte 19.
    for (uint32_t p = 0; p < 32; ++p)
        if (userPairs & (1u << p))
            s[18 + p / 8] |= uint8_t(0x80 >> (p % 8));
    return s;
}

std::array<uint8_t, kFirmwareHeaderSize> FirmwareHeader(uint32_t build, const std::string& version)
{
    std::array<uint8_t, kFirmwareHeaderSize> h{};
    // Build 389 is 3 * 128 + 5, so the bytes are 3 and 5.
    h[0] = uint8_t(build / 128);
    h[1] = uint8_t(build % 128);
    // At most 42 characters are copied, which keeps byte 79 zero as the end of the text.
    std::memcpy(h.data() + kVersionStart, version.data(),
                std::min<size_t>(version.size(), kVersionEnd - kVersionStart - 1));
    return h;
}

void FactoryContent::WriteTo(FlashMemory& flash) const
{
    const auto header = FirmwareHeader(build, version);
    platform::log::LogIfFailed(flash.Load(kFirmwareHeaderBank, kFirmwareHeaderOffset, header), "Load");
    const auto block = info.Bytes();
    platform::log::LogIfFailed(flash.Load(kInfoBankA, kInfoBlockOffset, block), "Load");
    platform::log::LogIfFailed(flash.Load(kInfoBankB, kInfoBlockOffset, block), "Load");
    const uint8_t mark = updateComplete ? 0x00 : 0xFF;
    platform::log::LogIfFailed(flash.Load(kCompletionBank, 0, std::span<const uint8_t>(&mark, 1)), "Load");
}

} // namespace sim
