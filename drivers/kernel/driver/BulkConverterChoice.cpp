// The bulk mode's converter choice: the DMA decoder by the input channel
// count and the lanes the device was told to use, the DMA encoder by the
// output channel count and the device (at a stream's start, or for a setting
// between two service passes), and the input lane request.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/DeviceRegisters.h"
#include "drivers/kernel/driver/DriverTestPoints.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "platform/iokit/kernel/IOLib.h"

TALVO_KERNEL_BEGIN

namespace {

constexpr int kLaneRequestTries = 5;
constexpr uint8_t kFewLanesBit = 0x20;
constexpr uint8_t kLaneSelectBit = 0x10;
constexpr uint32_t kLanes16 = 16;
constexpr uint32_t kLanes32 = 32;
constexpr uint16_t kInterruptPacket964 = 964;

// Decoders by input channel count: 2, 4, ... 16 on 16 lanes, 18 ... 32 on 32.
DMAConverter byteLaneDecoder(uint32_t channels)
{
    DMAConverter const table[] = {dmaDecode16To02At32Bit, dmaDecode16To04At32Bit, dmaDecode16To06At32Bit,
                                  dmaDecode16To08At32Bit, dmaDecode16To10At32Bit, dmaDecode16To12At32Bit,
                                  dmaDecode16To14At32Bit, dmaDecode16To16At32Bit};
    return table[channels / 2 - 1];
}

DMAConverter wordLaneDecoder(uint32_t channels)
{
    DMAConverter const table[] = {dmaDecode32To18At32Bit, dmaDecode32To20At32Bit, dmaDecode32To22At32Bit,
                                  dmaDecode32To24At32Bit, dmaDecode32To26At32Bit, dmaDecode32To28At32Bit,
                                  dmaDecode32To30At32Bit, dmaDecode32To32At32Bit};
    return table[(channels - 18) / 2];
}

} // namespace

bool QvDevice::chooseDMADecoder()
{
    mDmaDecoder = nullptr;
    if (!m_pcBulkInPipe)
        return true;
    const uint32_t channels = getCurrentSettings().iInChannels;
    if (hasRole(KernelDeviceRole::VeskoDevice)) {
        switch (channels) {
        case 8: mDmaDecoder = dmaDecode16To08At32Bit_VESKO; return true;
        case 16: mDmaDecoder = dmaDecode16To16At32Bit_VESKO; return true;
        case 32: mDmaDecoder = dmaDecode16To32At32Bit_VESKO; return true;
        default: IOLog("USB: %s %d not supported\n", "DMA INPUT invalid channel number", int(channels)); return false;
        }
    }
    const bool even = channels % 2 == 0;
    const uint32_t lanes = channels >= 2 && channels <= 16 && even   ? kLanes16
                           : channels >= 18 && channels <= 32 && even ? kLanes32
                                                                      : 0;
    if (lanes == 0) {
        IOLog("USB: %s %d\n", "DMA INPUT invalid channel number", int(channels));
        return false;
    }
    if (mSelectedDMAInputChannels != lanes) {
        IOLog("USB: %s %d %d\n", "DMA INPUT invalid channel number/mSelectedDMAInputChannels", int(channels),
              int(mSelectedDMAInputChannels));
        return false;
    }
    mDmaDecoder = lanes == kLanes16 ? byteLaneDecoder(channels) : wordLaneDecoder(channels);
    return true;
}

bool QvDevice::pickDMAEncoder(BulkEncoderChoice& choice)
{
    choice = {};
    reachTestPoint(DriverTestPoint::BulkEncoderChoosing);
    if (!m_pcBulkOutPipe)
        return true;
    JvZkExtData& z = getZkExtData();
    IOLog("USB: %s %d\n", "QvDevice::chooseDMAEncoder mDigitalOutSelector is ", int(z.mDigitalOutSelector));
    const uint32_t channels = getCurrentSettings().iOutChannels;
    if (hasRole(KernelDeviceRole::VeskoDevice)) {
        choice.output = EncoderOutput::GroupedBlocks;
        switch (channels) {
        case 8: choice.encoder = dmaEncode08_VESKO; return true;
        case 16: choice.encoder = dmaEncode16_VESKO; return true;
        case 32: choice.encoder = dmaEncode32_VESKO; return true;
        default: IOLog("USB: %s %d not supported\n", "DMA OUTPUT invalid channel number", int(channels)); return false;
        }
    }
    switch (channels) {
    case 2: choice.encoder = dmaEncode02; break;
    case 4: choice.encoder = dmaEncode04; break;
    case 6: choice.encoder = dmaEncode06; break;
    case 8:
        choice.encoder = dmaEncode08;
        if (hasRole(KernelDeviceRole::CpldDevice)) {
            // The digital pair the selector names rides in the fifth lane.
            if (z.mDigitalOutSelector > 3)
                z.mDigitalOutSelector = 0;
            DMAConverter const pairs[] = {dmaEncode10_12, dmaEncode10_34, dmaEncode10_56, dmaEncode10_78};
            choice.encoder = pairs[z.mDigitalOutSelector];
        }
        if (mUseInterruptTransfers && m_pcBulkOutPipe->m_uMaxPacketSize == kInterruptPacket964) {
            IOLog("Using dmaEncode08_Int964 for interrupt transfer\n");
            choice.encoder = dmaEncode08_Int964;
            choice.output = EncoderOutput::LargePacket;
        }
        break;
    case 10: choice.encoder = hasRole(KernelDeviceRole::TenWithDigitalPair) ? dmaEncode10_AH : dmaEncode10; break;
    case 16: choice.encoder = dmaEncode16; break;
    default: IOLog("USB: %s %d\n", "DMA OUTPUT invalid channel number", int(channels)); return false;
    }
    return true;
}

bool QvDevice::chooseDMAEncoder()
{
    BulkEncoderChoice next;
    const bool chosen = pickDMAEncoder(next);
    mDmaEncoder = next.encoder;
    mDmaEncoderOutput = next.output;
    return chosen;
}

// The service pass (rtsProcessBulkOut, on the service thread) reads the
// output's choice once at its start: the encoder, what one call writes, its
// calls a packet and the client bytes a packet. A stream's start sets them
// with no pass running (the last stream left it, the work function is given
// afterwards); a setting changes them here, inside the stream gate (no
// start, stop or completion beside it) with the service thread's flag held,
// so all four change together between two passes. A choice the pipe's
// packets cannot be laid out for leaves the old one.
void QvDevice::changeDMAEncoder()
{
    StreamGate::Held gate(mStreamGate);
    holdServicePass();
    BulkEncoderChoice next;
    const bool chosen = pickDMAEncoder(next);
    const uint32_t calls = next.encoder && m_pcBulkOutPipe
                               ? BulkOutputLayout::callsPerPacket(next.output, m_pcBulkOutPipe->m_uMaxPacketSize)
                               : 1;
    if (chosen && calls != 0) {
        mDmaEncoder = next.encoder;
        mDmaEncoderOutput = next.output;
        mBulkOutEncoderCalls = calls;
        mBytesPerBulkFromClient = next.encoder ? next.encoder(nullptr) * calls : 0;
    } else {
        IOLog("USB: %s\n", "QvDevice::changeDMAEncoder no encoder for the output, the old one stays");
    }
    mRTThread.serviceUnlock();
}

uint32_t QvDevice::setZKDMAInputChannels(uint32_t inputs)
{
    uint8_t byte = 0;
    const IOReturn read = vendorIn(deviceregister::kRequest, 0, deviceregister::kStatus, &byte, 1, kLaneRequestTries);
    IOLog("USB: %s 0x%X 0x%X\n", "READ INPUT SELECT returned", unsigned(read), unsigned(byte));
    if (inputs < 17 || hasRole(KernelDeviceRole::VeskoDevice))
        byte |= kFewLanesBit;
    else
        byte &= uint8_t(~kFewLanesBit);
    byte |= kLaneSelectBit;
    IOLog("USB: %s 0x%X\n", "NEW INPUT SELECT is", unsigned(byte));
    // The byte goes out as a signed value widened to 16 bits.
    const uint16_t value = uint16_t(int16_t(int8_t(byte)));
    const IOReturn write =
        vendorOut(deviceregister::kRequest, value, deviceregister::kStatus, nullptr, 0, kLaneRequestTries);
    IOLog("USB: %s 0x%X\n", "WRITE INPUT SELECT returned", unsigned(write));
    return inputs < 17 ? kLanes16 : kLanes32;
}

TALVO_KERNEL_END
