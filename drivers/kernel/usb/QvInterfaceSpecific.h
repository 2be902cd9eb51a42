#pragma once
// Class-specific interface descriptors kept whole: audio-control parts
// (header, terminals, units) and audio-streaming parts, of which the Type I
// format-type descriptors describe the stream formats. The streaming part
// can also be written from scratch (synthesised formats).
#include "drivers/common/VIDPID.h"
#include "drivers/common/records/DeviceDescription.h"
#include "drivers/kernel/support/QvSimpleArray.h"
#include "drivers/kernel/support/USBByteBuffer.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

class QvInterfaceDescriptorSpecificAC : public QvSimpleObject {
public:
    static constexpr uint32_t kSize = 128;
    // A descriptor longer than the buffer keeps its first 128 bytes and is
    // consumed whole.
    [[nodiscard]] bool scan(USBByteBuffer& buffer);
    void clear();

    uint8_t m_aData[kSize] = {};
};

class QvInterfaceDescriptorSpecificAS : public QvSimpleObject {
public:
    static constexpr uint32_t kSize = 256;
    [[nodiscard]] bool scan(USBByteBuffer& buffer);
    void clear();

    bool isFormatType() const { return m_aData[2] == 2 && m_aData[3] == 1; }
    uint8_t getNumChannels() const { return field(4); }
    uint8_t getSubframeSize() const { return field(5); }
    uint8_t getBitResolution() const { return field(6); }
    uint8_t getCountFrequencies() const { return field(7); }
    bool isContinousFrequency() const { return isFormatType() && m_aData[7] == 0; }
    uint32_t getLowerFrequency() const { return isContinousFrequency() ? rateAt(0) : 0; }
    uint32_t getUpperFrequency() const { return isContinousFrequency() ? rateAt(1) : 0; }
    uint32_t getFrequency(uint8_t index) const;
    void clearFrequency(uint8_t index);
    void setNumChannels(uint8_t channels);

    void getAPIStreamingInfo(APIStreamingInfo& info, const VIDPID& device) const;

    // An empty Type I format-type descriptor for `channels` × `bits`.
    void genInit(uint8_t channels, uint8_t bits);
    void genAddSR(uint32_t rate);
    // Bit 0 32000, 1 44100, 2 48000, 3 88200, 4 96000, 5 176400, 6 192000,
    // 7 352800, 8 384000 Hz, added in that order.
    void genAddSRBitmap(unsigned long bits);

    uint8_t m_aData[kSize] = {};

private:
    uint8_t field(int offset) const { return isFormatType() ? m_aData[offset] : 0; }
    // The three-byte rate number `index` from byte 8; 0 outside the buffer.
    uint32_t rateAt(uint32_t index) const;
};

TALVO_KERNEL_END
