#include "drivers/kernel/driver/UsbMidiTransport.h"

#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/UserClients.h"
#include "drivers/kernel/support/KernelMemory.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "drivers/kernel/usb/QvInterfaceDescriptor.h"
#include "drivers/kernel/usb/QvPipeDescriptor.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/iokit/kernel/IOMemoryDescriptor.h"
#include "platform/usb/IOUSBPipe.h"

#include <algorithm>
#include <cstring>

TALVO_KERNEL_BEGIN

namespace {
constexpr uint32_t kWriteTimeoutMs = 1000;
constexpr uint32_t kCancelWaitMs = 50;

void copyText(char (&to)[256], const char (&from)[256])
{
    std::memcpy(to, from, sizeof(to));
    to[sizeof(to) - 1] = 0;
}

// The first bulk or interrupt pipe of a direction.
QvPipeDescriptor* messagePipe(QvInterfaceDescriptor* interface, bool in)
{
    if (!interface)
        return nullptr;
    QvPipeDescriptor* bulk = in ? interface->getBulkInPipe() : interface->getBulkOutPipe();
    if (bulk)
        return bulk;
    return in ? interface->getInterruptInPipe() : interface->getInterruptOutPipe();
}
} // namespace

USBMidiDevice::USBMidiDevice(QvKernelDeviceTalvo& service) : mService(service) {}

void USBMidiDevice::retain() { ++mRefCount; }

void USBMidiDevice::release()
{
    if (mRefCount == 0 || --mRefCount != 0)
        return;
    term();
    delete this;
}

bool USBMidiDevice::init(bool highSpeed, DriverSM* driverSM)
{
    mHighSpeed = highSpeed;
    if (mMemory.init(sizeof(MidiSM)))
        mMidiSM = static_cast<MidiSM*>(mMemory.getBytes());
    if (!mMidiSM || !driverSM) {
        IOLog("USBMidiDevice init: could not allocate Shared memory\n");
        return false;
    }
    mMidiSM->vendorID = driverSM->mVendorID;
    mMidiSM->productID = driverSM->mProductID;
    copyText(mMidiSM->manufacturer, driverSM->mVendorName);
    copyText(mMidiSM->product, driverSM->mProductName);
    copyText(mMidiSM->deviceUID, driverSM->mDeviceUID);
    IOLog("USBMidiDevice [MIDI] vendor=%04X product=%04X UID=%s\n", unsigned(mMidiSM->vendorID),
          unsigned(mMidiSM->productID), mMidiSM->deviceUID);
    mPattern.init(highSpeed);
    return true;
}

void USBMidiDevice::term()
{
    if (MidiUserClientTalvo* client = mClient.take())
        client->release();
    mMidiSM = nullptr;
    mMemory.term(true);
    releaseBlocks();
}

void USBMidiDevice::terminateRBs()
{
    releaseBlocks();
    endChain(); // a write given up on the bus never takes the next step
}

void USBMidiDevice::releaseBlocks()
{
    for (int i = 0; i < kBlocks; ++i) {
        for (MidiRB** slot : {&mWriteRB[i], &mReadRB[i]}) {
            if (*slot)
                (*slot)->release();
            *slot = nullptr;
        }
    }
}

void USBMidiDevice::assignPipes(QvInterfaceDescriptor* midiInterface)
{
    m_pcMidiInterface = midiInterface;
    m_pcMidiInPipe = messagePipe(midiInterface, true);
    m_pcMidiOutPipe = messagePipe(midiInterface, false);
}

bool USBMidiDevice::initPipes()
{
    if (m_pcMidiInPipe || m_pcMidiOutPipe)
        mInterfaceHold.open(m_pcMidiInterface, &mService);
    bool ok = true;
    for (QvPipeDescriptor* pipe : {m_pcMidiOutPipe, m_pcMidiInPipe})
        if (pipe)
            ok = pipe->initPipe() && ok;
    return ok;
}

void USBMidiDevice::closePipes()
{
    for (QvPipeDescriptor* pipe : {m_pcMidiInPipe, m_pcMidiOutPipe})
        if (pipe)
            pipe->closePipe();
    m_pcMidiInPipe = nullptr;
    m_pcMidiOutPipe = nullptr;
    mInterfaceHold.close(&mService);
}

void USBMidiDevice::configurationDone()
{
    QvIOTrace t("USBMidiDevice::configurationDone", this);
    // A write block holds a whole output packet (the 9 bytes a write sends
    // and the trailer), also on a pipe whose largest packet is smaller: the
    // bus then carries the write in two packets.
    const uint32_t largestPacket = m_pcMidiOutPipe ? m_pcMidiOutPipe->m_uMaxPacketSize : 0;
    const auto writeBytes = uint16_t(std::max<uint32_t>(largestPacket, MidiRB::kWritePacketBytes));
    for (int i = 0; i < kBlocks; ++i) {
        if (m_pcMidiOutPipe && !mWriteRB[i])
            mWriteRB[i] = new MidiRB(writeBytes);
        if (m_pcMidiInPipe && !mReadRB[i])
            mReadRB[i] = new MidiRB(m_pcMidiInPipe->m_uMaxPacketSize);
    }
}

void USBMidiDevice::start()
{
    QvIOTrace t("USBMidiDevice::start", this);
    if (mStarted) {
        t.trace("already started");
        return;
    }
    if (!mMidiSM) {
        t.trace("no shared memory");
        return;
    }
    mStarted = true;
    if (!m_pcMidiOutPipe || !m_pcMidiInPipe) {
        t.trace("Midi: no pipes");
        return;
    }
    t.trace("*************** START MIDI ************");
    t.trace("m_pcMidiOutPipe && m_pcMidiInPipe is OK");
    t.trace("*************** START MIDI ************");
    t.trace("...REQ IN");
    for (int i = 0; i < 3; ++i)
        requestMidiIn();
}

void USBMidiDevice::stop()
{
    QvIOTrace t("USBMidiDevice::stop", this);
    if (!mStarted)
        return;
    mStarted = false;
    for (QvPipeDescriptor* pipe : {m_pcMidiInPipe, m_pcMidiOutPipe})
        if (pipe)
            pipe->abort();
    for (int i = 0; i < kBlocks; ++i)
        for (MidiRB* rb : {mWriteRB[i], mReadRB[i]})
            if (rb && rb->isUsed())
                cancelMidiRB(rb);
}

void USBMidiDevice::cancelMidiRB(MidiRB* rb)
{
    QvIOTrace t("USBMidiDevice::cancelMidiRB", rb);
    rb->setCancel(true);
    IOSleep(kCancelWaitMs);
    if (!rb->isUsed())
        rb->setCancel(false);
    else
        t.trace("request block still in use");
}

void USBMidiDevice::requestMidiIn()
{
    if (!mStarted || !m_pcMidiInPipe)
        return;
    MidiRB* rb = findFreeRequestBlock(true);
    if (rb && !read(rb))
        rb->setUsed(false);
}

MidiRB* USBMidiDevice::findFreeRequestBlock(bool read)
{
    MidiRB** group = read ? mReadRB : mWriteRB;
    for (int i = 0; i < kBlocks; ++i) {
        if (group[i] && !group[i]->isUsed()) {
            group[i]->setUsed(true);
            return group[i];
        }
    }
    IOLog("USB: %s\n", "USBMidiDevice::findFreeRequestBlock - no free request block");
    return nullptr;
}

bool USBMidiDevice::read(MidiRB* rb)
{
    if (!rb || !m_pcMidiInPipe || !m_pcMidiInPipe->mUSBPipe)
        return false;
    rb->initReadMidi();
    IOUSBCompletion completion = {this, &USBMidiDevice::readComplete, rb};
    const IOReturn status = m_pcMidiInPipe->mUSBPipe->Read(rb->memory(), 0, 0,
                                                           m_pcMidiInPipe->m_uMaxPacketSize, &completion);
    if (status != kIOReturnSuccess) {
        IOLog("USB: %s 0x%X\n", "USBMidiDevice::read failed with status", unsigned(status));
        return false;
    }
    return true;
}

bool USBMidiDevice::write(MidiRB* rb)
{
    if (!rb || !m_pcMidiOutPipe || !m_pcMidiOutPipe->mUSBPipe)
        return false;
    IOUSBCompletion completion = {this, &USBMidiDevice::writeComplete, rb};
    const IOReturn status =
        m_pcMidiOutPipe->mUSBPipe->Write(rb->memory(), kWriteTimeoutMs,
                                         kWriteTimeoutMs, kWriteBytes, &completion);
    if (status != kIOReturnSuccess) {
        IOLog("USB: %s 0x%X\n", "USBMidiDevice::write failed with status", unsigned(status));
        return false;
    }
    return true;
}

void USBMidiDevice::readComplete(void* target, void* parameter, IOReturn status, UInt32)
{
    auto* self = static_cast<USBMidiDevice*>(target);
    auto* rb = static_cast<MidiRB*>(parameter);
    if (!self || !rb)
        return;
    if (status != kIOReturnSuccess && status != kIOReturnUnderrun)
        IOLog("USB: %s 0x%X\n", "readComplete called with status", unsigned(status));
    // A block given up while on the bus only goes: its transport may be gone.
    if (rb->isAutoDelete()) {
        IOLog("USB: %s\n", "readComplete - ignore RB - reconfiguration or stop streaming ");
        rb->setUsed(false);
        return;
    }
    if (!self->mStarted) {
        IOLog("USB: %s\n", "Set Read IrpCancel");
        rb->setUsed(false);
        return;
    }
    // Received bytes go to the block's input rings and the read is queued
    // again, so the transport keeps listening while it runs.
    const bool received = status == kIOReturnSuccess || status == kIOReturnUnderrun;
    if (received && self->mMidiSM && rb->getMidiData(self->mMidiSM->input[0], self->mMidiSM->input[1]))
        self->mClient.wake();
    rb->setUsed(false);
    if (received)
        self->requestMidiIn();
}

void USBMidiDevice::writeComplete(void* target, void* parameter, IOReturn status, UInt32)
{
    auto* self = static_cast<USBMidiDevice*>(target);
    auto* rb = static_cast<MidiRB*>(parameter);
    if (!self || !rb)
        return;
    if (status != kIOReturnSuccess)
        IOLog("USB: %s 0x%X\n", "USBMidiDevice::writeComplete called with status", unsigned(status));
    // A block given up while on the bus only goes: its transport may be gone
    // (giving the blocks up ended the chain).
    const bool orphaned = rb->isAutoDelete();
    const bool stopped = orphaned || rb->isCancelRequested() || !self->mStarted;
    if (stopped)
        IOLog("USB: %s 0x%X\n", "USBMidiDevice::writeComplete - ignore -RB - reconfiguration or stop streaming pcRB is ",
              low32(rb));
    const bool goOn = status == kIOReturnSuccess && !stopped;
    rb->setUsed(false);
    if (orphaned)
        return;
    // The chain goes on while bytes remain; a failed or stopped write ends it.
    if (goOn)
        self->requestMidiOut();
    else
        self->endChain();
}

uint32_t USBMidiDevice::getAllocatedBandWidth() const
{
    return (m_pcMidiInPipe ? m_pcMidiInPipe->m_uAllocatedBandwidth : 0) +
           (m_pcMidiOutPipe ? m_pcMidiOutPipe->m_uAllocatedBandwidth : 0);
}

void USBMidiDevice::processMidi()
{
    if (!mMidiSM)
        return;
    const int32_t old = __atomic_fetch_add(&mMidiSM->uProcessCounter, 1, __ATOMIC_ACQ_REL);
    bool idle = false;
    if (old <= 0 && mWriting.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
        requestMidiOut();
        return;
    }
    // A chain runs and takes the queued bytes.
    __atomic_fetch_sub(&mMidiSM->uProcessCounter, 1, __ATOMIC_ACQ_REL);
}

void USBMidiDevice::endChain()
{
    if (!mWriting.exchange(false, std::memory_order_acq_rel))
        return;
    if (mMidiSM)
        __atomic_fetch_sub(&mMidiSM->uProcessCounter, 1, __ATOMIC_ACQ_REL);
}

void USBMidiDevice::requestMidiOut()
{
    MidiSM* block = mMidiSM;
    if (!mStarted || !block || !m_pcMidiOutPipe || block->output[0].held() + block->output[1].held() == 0) {
        endChain();
        return;
    }
    MidiRB* rb = findFreeRequestBlock(false);
    if (!rb) {
        endChain();
        return;
    }
    rb->initWriteMidi();
    rb->placeMidiData(mPattern, block->output[0], block->output[1]);
    if (!write(rb)) {
        rb->setUsed(false);
        endChain();
    }
}

bool USBMidiDevice::clientAttach(MidiUserClientTalvo* client)
{
    return mClient.attach(mMidiSM, client) == MidiClientLink::Attach::Attached;
}

void USBMidiDevice::clientDetach(MidiUserClientTalvo* client) { mClient.detach(mMidiSM, client); }

TALVO_KERNEL_END
