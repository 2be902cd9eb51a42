#include "drivers/kernel/driver/UsbMidiTransport.h"

#include "drivers/kernel/driver/DriverTestPoints.h"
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

USBMidiDevice::USBMidiDevice(QvKernelDeviceTalvo& service, StreamGate* gate) : mService(service)
{
    mGate.set(gate);
}

void USBMidiDevice::retain() { mRefCount.fetch_add(1, std::memory_order_relaxed); }

void USBMidiDevice::release()
{
    uint32_t count = mRefCount.load(std::memory_order_acquire);
    do {
        if (count == 0)
            return;
    } while (!mRefCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    if (count != 1)
        return;
    // The blocks are given up inside the gate first (term): a completion
    // that found its block live there has left, and every later one only
    // gives its block back, so nothing runs in this object any more.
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
    // The blocks first: their completions write into the block below.
    releaseBlocks();
    if (MidiUserClientTalvo* client = mClient.take())
        client->release();
    mMidiSM = nullptr;
    mMemory.term(true);
}

void USBMidiDevice::terminateRBs()
{
    StreamGate::Held gate(mGate.get());
    releaseBlocks();
    mChain.end(mMidiSM); // a write given up on the bus never takes the next step
}

void USBMidiDevice::releaseBlocks()
{
    // Inside the gate, where the completions look at their blocks' marks
    // and the chain takes its blocks.
    StreamGate::Held gate(mGate.get());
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
    // Inside the gate, where a client's process request reads the pipes.
    StreamGate::Held gate(mGate.get());
    m_pcMidiInterface = midiInterface;
    m_pcMidiInPipe = messagePipe(midiInterface, true);
    m_pcMidiOutPipe = messagePipe(midiInterface, false);
    mServesMidi.store(hasPipes(), std::memory_order_release);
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
    {
        // Inside the gate: a client's process request (the chain's first
        // write) reads the pipes there. (A write needs a started transport,
        // and every path that closes the pipes stops the stream, and the
        // transport with it, inside the gate first; the gate keeps it so
        // whatever the path.)
        StreamGate::Held gate(mGate.get());
        for (QvPipeDescriptor* pipe : {m_pcMidiInPipe, m_pcMidiOutPipe})
            if (pipe)
                pipe->closePipe();
        m_pcMidiInPipe = nullptr;
        m_pcMidiOutPipe = nullptr;
    }
    mInterfaceHold.close(&mService);
}

void USBMidiDevice::renewBlock(MidiRB*& slot, uint32_t bytes)
{
    // A block the bus still holds goes when its transfer completes (its
    // completion only gives it back).
    if (slot)
        slot->release();
    slot = new (std::nothrow) MidiRB(uint16_t(bytes));
    if (slot)
        slot->setGate(mGate.get());
}

void USBMidiDevice::configurationDone()
{
    QvIOTrace t("USBMidiDevice::configurationDone", this);
    // The blocks are sized for the pipes of the configuration in force: a
    // read block for one packet of the IN pipe (the size every read asks
    // for), a write block for a whole output packet (the 9 bytes a write
    // sends and the trailer), also on a pipe whose largest packet is
    // smaller: the bus then carries the write in two packets. A block of
    // another size (another configuration's pipe) is replaced.
    const uint32_t largestPacket = m_pcMidiOutPipe ? m_pcMidiOutPipe->m_uMaxPacketSize : 0;
    const uint32_t writeBytes = std::max<uint32_t>(largestPacket, MidiRB::kWritePacketBytes);
    StreamGate::Held gate(mGate.get());
    for (int i = 0; i < kBlocks; ++i) {
        if (m_pcMidiOutPipe && (!mWriteRB[i] || mWriteRB[i]->length() != writeBytes))
            renewBlock(mWriteRB[i], writeBytes);
        if (m_pcMidiInPipe && (!mReadRB[i] || mReadRB[i]->length() != m_pcMidiInPipe->m_uMaxPacketSize))
            renewBlock(mReadRB[i], m_pcMidiInPipe->m_uMaxPacketSize);
    }
}

void USBMidiDevice::renewBlocksOnTheBus()
{
    // Before anything of the new run is queued: a block still in use holds a
    // transfer of the last run (aborted by the stop, its completion not back
    // yet). It goes with that transfer and a new block takes its place, so
    // a stale completion neither ends the new run's chain nor keeps a block
    // from its reads. The chain that write belonged to ends with it.
    bool writeGivenUp = false;
    for (int i = 0; i < kBlocks; ++i) {
        for (MidiRB** slot : {&mWriteRB[i], &mReadRB[i]}) {
            if (!*slot || !(*slot)->isUsed())
                continue;
            writeGivenUp = writeGivenUp || slot == &mWriteRB[i];
            renewBlock(*slot, (*slot)->length());
        }
    }
    if (writeGivenUp)
        mChain.end(mMidiSM);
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
    StreamGate::Held gate(mGate.get());
    renewBlocksOnTheBus();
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
    // Bytes a client queued before the transport stopped (its chain ended
    // with them on the aborted writes) leave now.
    if (hasBytesToSend() && mChain.begin(mMidiSM))
        requestMidiOut();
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
    if (rb->length() < m_pcMidiInPipe->m_uMaxPacketSize) {
        // Never more than the block holds (configurationDone sizes them).
        IOLog("USB: %s %u\n", "USBMidiDevice::read block smaller than the packet", unsigned(rb->length()));
        return false;
    }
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
    // The block's gate, not the transport's memory: a block given up while
    // on the bus only goes (its transport may be gone); one found live there
    // keeps its transport until the gate is left.
    StreamGate::Completion gate(rb->gate());
    if (rb->isAutoDelete()) {
        IOLog("USB: %s\n", "readComplete - ignore RB - reconfiguration or stop streaming ");
        rb->setUsed(false);
        return;
    }
    gate.reachesDevice();
    if (!self->mStarted) {
        IOLog("USB: %s\n", "Set Read IrpCancel");
        rb->setUsed(false);
        return;
    }
    // Received bytes go to the block's input rings and the read is queued
    // again, so the transport keeps listening while it runs.
    const bool received = status == kIOReturnSuccess || status == kIOReturnUnderrun;
    if (received && self->mMidiSM) {
        reachTestPoint(DriverTestPoint::MidiInputArriving);
        if (rb->getMidiData(self->mMidiSM->input[0], self->mMidiSM->input[1]))
            self->mClient.wake();
    }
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
    // As the reads: a block given up while on the bus only goes (giving the
    // blocks up ended the chain).
    StreamGate::Completion gate(rb->gate());
    const bool orphaned = rb->isAutoDelete();
    if (!orphaned)
        gate.reachesDevice();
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
        self->mChain.end(self->mMidiSM);
}

uint32_t USBMidiDevice::getAllocatedBandWidth() const
{
    return (m_pcMidiInPipe ? m_pcMidiInPipe->m_uAllocatedBandwidth : 0) +
           (m_pcMidiOutPipe ? m_pcMidiOutPipe->m_uAllocatedBandwidth : 0);
}

void USBMidiDevice::processMidi()
{
    // Inside the gate: the chain takes its blocks where a controls restart
    // gives them up.
    StreamGate::Held gate(mGate.get());
    // A chain that runs takes the queued bytes.
    if (mChain.begin(mMidiSM))
        requestMidiOut();
}

bool USBMidiDevice::hasBytesToSend() const
{
    return mMidiSM && mMidiSM->output[0].held() + mMidiSM->output[1].held() != 0;
}

void USBMidiDevice::requestMidiOut()
{
    MidiSM* block = mMidiSM;
    if (!mStarted || !block || !m_pcMidiOutPipe) {
        mChain.end(block);
        return;
    }
    while (!hasBytesToSend())
        if (!mChain.endOrResume(block, [this] { return hasBytesToSend(); }))
            return;
    MidiRB* rb = findFreeRequestBlock(false);
    if (!rb) {
        mChain.end(block);
        return;
    }
    rb->initWriteMidi();
    rb->placeMidiData(mPattern, block->output[0], block->output[1]);
    if (!write(rb)) {
        rb->setUsed(false);
        mChain.end(block);
    }
}

bool USBMidiDevice::clientAttach(MidiUserClientTalvo* client)
{
    return mClient.attach(mMidiSM, client) == MidiClientLink::Attach::Attached;
}

void USBMidiDevice::clientDetach(MidiUserClientTalvo* client) { mClient.detach(mMidiSM, client); }

TALVO_KERNEL_END
