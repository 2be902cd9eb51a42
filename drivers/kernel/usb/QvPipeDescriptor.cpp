/*
 * Turns an endpoint descriptor from the configuration bytes into fields and ties it to the
 * platform pipe while one is open. scan fills the address, type and packet size that the direction
 * and transfer tests, and later initPipe, rely on, so it has to succeed first. initPipe takes a
 * reference on the matching platform pipe and closePipe gives it back; the destructor closes too.
 */
#include "drivers/kernel/usb/QvPipeDescriptor.h"
#include "drivers/tools/StepLog.h"

#include "drivers/kernel/support/QvIOTrace.h"
#include "drivers/kernel/usb/DescriptorCodes.h"
#include "drivers/kernel/usb/QvInterfaceDescriptor.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/usb/IOUSBInterface.h"
#include "platform/usb/IOUSBPipe.h"

TALVO_KERNEL_BEGIN

QvPipeDescriptor::~QvPipeDescriptor()
{
    closePipe();
}

void QvPipeDescriptor::clear()
{
    // Only descriptor fields are reset; the owner, the open platform pipe and the allocated
    // bandwidth stay as they are.
    m_uAddressByte = m_uEndpointID = m_uAttributes = 0;
    wMaxPacketSize = mMaxPerMF = m_uMaxPacketSize = 0;
    m_uInterval = m_uRefresh = m_uSyncAddress = 0;
    m_eSyncType = m_eControlType = 0;
    m_bMaxPacketsOnly = m_uLockDelayUnits = 0;
    m_uLockDelay = 0;
    m_uBandwidth = 0;
}

bool QvPipeDescriptor::scan(USBByteBuffer& buffer)
{
    QvIOTrace t(nullptr, 0);
    clear();
    uint8_t length = 0, type = 0;
    buffer >> length;
    if (length != 7 && length != 9) {
        IOLog("USB: %s %d\n", "ERROR Buffer size invalid. Size is", length);
        return false;
    }
    buffer >> type;
    if (type != usbdesc::kEndpoint) {
        IOLog("USB: %s 0x%X\n", "ERROR Wrong descriptor type ", type);
        return false;
    }
    buffer >> m_uAddressByte >> m_uAttributes >> wMaxPacketSize >> m_uInterval;
    m_uEndpointID = m_uAddressByte & 0x0F;
    m_eSyncType = (m_uAttributes >> 2) & 3;
    // The low 11 bits are the packet size and the bits above count additional transactions: 0x1400
    // gives 1024 bytes and 3 transactions. Larger counts are capped at 3.
    uint16_t transactions = uint16_t((wMaxPacketSize >> 11) + 1);
    mMaxPerMF = transactions > 3 ? 3 : transactions;
    m_uMaxPacketSize = wMaxPacketSize & 0x7FF;
    m_uBandwidth = m_uMaxPacketSize;

    // The descriptor after this one starts behind bRefresh and bSynchAddress
    // of a 9-byte endpoint.
    bool classSpecificNext = buffer.peek(length - 7u + 1) == usbdesc::kCSEndpoint;
    // Seven bytes have been read, so the type byte peeked at lies 1 ahead for a 7-byte endpoint
    // and 3 ahead for a 9-byte one. A 7-byte endpoint with no class part gets the defaults below.
    if (length == 9 || classSpecificNext) {
        if (length == 9)
            buffer >> m_uRefresh >> m_uSyncAddress;
        if (classSpecificNext) {
            // Only the bytes its length byte gives belong to the class
            // endpoint; fields it is too short for stay 0.
            const uint32_t start = buffer.mReadPos;
            const uint8_t csLength = buffer.peek(0);
            uint8_t cs[7] = {};
            buffer.read(cs, csLength < sizeof cs ? csLength : uint32_t(sizeof cs));
            // A byte 3 of 0x81 gives control type 1 and sets the packets-only flag.
            m_eControlType = cs[3] & 3;
            m_bMaxPacketsOnly = cs[3] >> 7;
            m_uLockDelayUnits = cs[4];
            m_uLockDelay = uint16_t(cs[5] | cs[6] << 8);
            // Whatever the length says beyond the fields read belongs to it.
            usbdesc::passDescriptor(buffer, start, csLength);
        } else {
            t.trace("missing 0x25 for Endpoint");
        }
    } else {
        t.trace("Seems to be HID Endpoint");
        m_uRefresh = m_uSyncAddress = 0;
        m_eControlType = 0;
        m_uLockDelayUnits = 0;
        m_bMaxPacketsOnly = 1;
    }

    // Checked last because the tests need the attributes and packet size read above. Isochronous
    // pipes under kMinAudioPacket bytes fail both tests, so their interval is not restricted.
    if (m_uInterval != 1 && m_uInterval != 4 && (isIsocInPipe() || isIsocOutPipe())) {
        IOLog("USB: %s %d\n", "UNSUPPORTED POLLING INTERVAL for ISOC PIPE", m_uInterval);
        return false;
    }
    return true;
}

bool QvPipeDescriptor::isIsocPipe(bool in, const char* logText) const
{
    if (!is(in, 1) || m_uMaxPacketSize < kMinAudioPacket)
        return false;
    if (mUSBPipe)
        IOLog("USB: %s %d\n", logText, mUSBPipe->GetMaxPacketSize());
    else
        IOLog("USB: %s\n", "No USB pipe");
    return true;
}

void QvPipeDescriptor::getAPIEndpointInfo(APIEndpointInfo& info) const
{
    info.wMaxPacketSize = wMaxPacketSize;
    info.bEndpointAddress = m_uAddressByte;
}

bool QvPipeDescriptor::initPipe()
{
    QvIOTrace t(nullptr, 0);
    if (mUSBPipe) {
        t.trace("already initialized");
        return true;
    }
    IOUSBInterface* usbInterface = m_pcInterface ? m_pcInterface->getInterface() : nullptr;
    if (!usbInterface) {
        t.trace("no usb interface");
        return false;
    }
    // Holds the interface for the length of the search; the release after the loop balances it.
    usbInterface->retain();
    uint8_t direction = isInput() ? kUSBIn : kUSBOut;
    for (int index = 0; index < m_pcInterface->bNumEndpoints; ++index) {
        IOUSBPipe* pipe = usbInterface->GetPipeObj(uint8_t(index));
        if (!pipe) {
            t.trace("not existent", index);
            continue;
        }
        uint8_t pipeDirection = pipe->GetDirection();
        // Direction is compared as well as number, since two endpoints may share a number: 0x81
        // and 0x01 both have ID 1.
        if ((pipeDirection == direction || pipeDirection == kUSBAnyDirn) &&
            pipe->GetEndpointNumber() == m_uEndpointID) {
            t.trace("address matches", m_uAddressByte);
            pipe->retain();
            mUSBPipe = pipe;
            break;
        }
        t.trace("No match: address own/other", m_uEndpointID, pipe->GetEndpointNumber());
    }
    usbInterface->release();
    if (!mUSBPipe) {
        t.trace("initPipe mUSBPipe NULL");
        return false;
    }
    t.trace("initPipe bandwidth", m_uMaxPacketSize, mUSBPipe->GetMaxPacketSize());
    // A size mismatch is only traced; the pipe stays open and the call succeeds.
    if (m_uMaxPacketSize != mUSBPipe->GetMaxPacketSize())
        t.trace("Not enough bandwidth !!!!");
    return true;
}

void QvPipeDescriptor::closePipe()
{
    if (mUSBPipe) {
        mUSBPipe->release();
        mUSBPipe = nullptr;
    }
    m_uAllocatedBandwidth = 0; // the grant ends with the pipe
}

void QvPipeDescriptor::abort()
{
    // Leaves the reference in place, so the pipe stays open until closePipe.
    if (mUSBPipe)
        logIfRefused(mUSBPipe->Abort(), "Abort");
}

TALVO_KERNEL_END
