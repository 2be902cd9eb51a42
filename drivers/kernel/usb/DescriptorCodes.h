#pragma once
// Descriptor type, class and subtype numbers of USB 2.0 and USB Audio 1.0,
// and the reading conventions every descriptor walk of the model shares.
#include "drivers/kernel/support/USBByteBuffer.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

namespace usbdesc {

constexpr uint8_t kDevice = 1;
constexpr uint8_t kConfiguration = 2;
constexpr uint8_t kInterface = 4;
constexpr uint8_t kEndpoint = 5;
constexpr uint8_t kHID = 0x21;
constexpr uint8_t kCSInterface = 0x24;
constexpr uint8_t kCSEndpoint = 0x25;

constexpr uint8_t kClassAudio = 1;
constexpr uint8_t kClassHID = 3;
constexpr uint8_t kClassVendor = 0xFF;
constexpr uint8_t kSubclassAudioControl = 1;
constexpr uint8_t kSubclassAudioStreaming = 2;
constexpr uint8_t kSubclassMidiStreaming = 3;

constexpr uint8_t kFormatTypeSubtype = 2; // FORMAT_TYPE
constexpr uint8_t kFormatTypeI = 1;       // FORMAT_TYPE_I

constexpr uint8_t kTransferIsochronous = 1;
constexpr uint8_t kTransferBulk = 2;
constexpr uint8_t kTransferInterrupt = 3;

// Type of the next descriptor (its byte 1), not consumed; 0 past the end.
inline uint8_t nextType(const USBByteBuffer& buffer) { return buffer.peek(1); }

// Skips the next descriptor: its length byte's worth, 1 byte for a length of
// 0, never past the end.
inline void skipDescriptor(USBByteBuffer& buffer)
{
    uint8_t length = buffer.peek(0);
    buffer.forward(length ? length : 1);
}

// After a descriptor starting at `start` was read (or refused), makes sure
// the cursor stands at least behind its length byte's worth, so a refused
// descriptor's remaining bytes are never taken for descriptors.
inline void passDescriptor(USBByteBuffer& buffer, uint32_t start, uint8_t length)
{
    uint32_t end = start + (length ? length : 1);
    if (buffer.mReadPos < end)
        buffer.forward(end - buffer.mReadPos);
}

// True when the next descriptor's length byte runs past the end of the
// buffer: such a descriptor is cut off and is not taken in. The cursor is
// then moved to the end, which ends every walk.
bool isCutOff(USBByteBuffer& buffer);

// Reads the length and type bytes of a descriptor of at least 9 bytes and
// the given type; logs and answers false for a shorter or another one.
[[nodiscard]] bool readHeader(USBByteBuffer& buffer, uint8_t type, uint8_t& length);

} // namespace usbdesc

TALVO_KERNEL_END
