// The vendor port's life, pipes, reads, output chain, control channel,
// level meters and MIDI client. The parsers are in VendorPortParsers.cpp.
#include "drivers/kernel/driver/VendorPort.h"

#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/UserClients.h"
#include "drivers/kernel/usb/QvInterfaceDescriptor.h"
#include "drivers/kernel/usb/QvPipeDescriptor.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/system/HostClock.h"
#include "platform/usb/IOUSBInterface.h"
#include "platform/usb/IOUSBPipe.h"

#include <cstring>

TALVO_KERNEL_BEGIN

namespace {
constexpr IOReturn kTransactionTimeout = IOReturn(0xE0004051);

bool isRoutingRegisterDevice(const QvDevice& d)
{
    using R = KernelDeviceRole;
    return d.hasRole(R::RRA) || d.hasRole(R::RRB) || d.hasRole(R::RRC) || d.hasRole(R::RRD);
}

bool isTalvoDevice(const QvDevice& d)
{
    const VIDPID id = d.getVIDPID();
    return isTalvoSynthesizer(id.idVendor(), id.idProduct());
}
} // namespace

RRFootSwitch gRRFootSwitch;

// ---- life -----------------------------------------------------------------------------

void ZK::init(QvDevice* device)
{
    mPanelArmed = 0;
    mPanelArmTime = mach_absolute_time();
    mpDevice = device;
    m_pcMidiInterface = nullptr;
    m_pcMidiInPipe = nullptr;
    m_pcMidiOutPipe = nullptr;
    mbRunning = false;
    m_cIOCounter.mValue = 0;
    mControlQueue.init();
    for (BulkRB*& rb : mOutRB)
        rb = nullptr;
    for (BulkRB*& rb : mInRB)
        rb = nullptr;
    mControlByte = kConfiguredControlByte;
    mbFireOnQueue = true;
    mReadNoDataTimeout = 50;
    mReadCompletionTimeout = 50;
    if (mcMidiSharedMemory.init(kMidiSMSize))
        m_pMidiSM = static_cast<MidiSM*>(mcMidiSharedMemory.getBytes());
    if (m_pMidiSM) {
        __atomic_store_n(&m_pMidiSM->terminating, 0u, __ATOMIC_RELEASE);
        m_pMidiSM->output[0].init();
        m_pMidiSM->output[1].init();
    }
}

namespace {
void copyIdentity(MidiSM& block, const DriverSM& sm)
{
    block.vendorID = sm.mVendorID;
    block.productID = sm.mProductID;
    std::memcpy(block.manufacturer, sm.mVendorName, sizeof block.manufacturer);
    std::memcpy(block.product, sm.mProductName, sizeof block.product);
    std::memcpy(block.deviceUID, sm.mDeviceUID, sizeof block.deviceUID);
    block.manufacturer[sizeof block.manufacturer - 1] = 0;
    block.product[sizeof block.product - 1] = 0;
    block.deviceUID[sizeof block.deviceUID - 1] = 0;
}
} // namespace

void ZK::initializeSM()
{
    DriverSM* sm = mpDevice ? mpDevice->getDriverSM() : nullptr;
    if (!m_pMidiSM) {
        IOLog("ZK::InitializeSM [MIDI]m_pMidiSM NULL\n");
        return;
    }
    if (!sm) {
        IOLog("ZK::InitializeSM [MIDI]mpDevice->mpDriverSM NULL\n");
        return;
    }
    copyIdentity(*m_pMidiSM, *sm);
    IOLog("ZK::InitializeSM [MIDI] vendor=%04X product=%04X UID=%s\n", m_pMidiSM->vendorID, m_pMidiSM->productID,
          m_pMidiSM->deviceUID);
}

void ZK::orphanBlocks()
{
    // Inside the gate: a completion that found its block live there runs
    // to its end first, and every later one finds its block marked.
    StreamGate::Held gate(mpDevice ? &mpDevice->mStreamGate : nullptr);
    for (BulkRB** slots : {mOutRB, mInRB}) {
        const int n = slots == mOutRB ? kOutBlocks : kInBlocks;
        for (int i = 0; i < n; ++i) {
            // A block in flight goes when its transfer completes.
            if (BulkRB* rb = slots[i])
                rb->setAutoDeleteOnCompletion(true);
            slots[i] = nullptr;
        }
    }
}

void ZK::term()
{
    unconfigure();
    orphanBlocks();
    if (mpMidiUserClient.client()) {
        if (m_pMidiSM) {
            __atomic_store_n(&m_pMidiSM->terminating, 1u, __ATOMIC_RELEASE);
            // Through the link: a close meanwhile may release the client.
            wakeClient();
            IOLog("USB: %s\n", "ZK::term wait for mpMidiUserClient");
            IOSleep(kTermWaitMs);
        }
        if (MidiUserClientTalvo* taken = mpMidiUserClient.take())
            taken->release();
    }
    m_pMidiSM = nullptr;
    mcMidiSharedMemory.term(true);
}

// ---- pipes and configuration ------------------------------------------------------------

void ZK::assignPipes(QvDevice* device)
{
    m_pcMidiInterface = device->isKarnCompatibleWithRawMidi() ? device->m_pcOutInterface : device->m_pcMidiInterface;
    m_pcMidiInPipe = nullptr;
    m_pcMidiOutPipe = nullptr;
    if (isTalvoDevice(*device))
        return; // the synthesizer's MIDI goes through the system's MIDI drivers
    if (!m_pcMidiInterface)
        return;
    mReadNoDataTimeout = 0;
    mReadCompletionTimeout = 0;
    m_pcMidiOutPipe = m_pcMidiInterface->getBulkOutPipe();
    if (!m_pcMidiOutPipe)
        m_pcMidiOutPipe = m_pcMidiInterface->getInterruptOutPipe();
    m_pcMidiInPipe = m_pcMidiInterface->getInterruptInPipe();
    if (!m_pcMidiInPipe)
        m_pcMidiInPipe = m_pcMidiInterface->getBulkInPipe();
    if (device->isVantrelBulkDevice())
        m_pcMidiOutPipe = nullptr; // MIDI and control bytes ride in the bulk audio packets
}

bool ZK::initPipes()
{
    if (m_pcMidiInPipe || m_pcMidiOutPipe)
        mInterfaceHold.open(m_pcMidiInterface, &mpDevice->mService);
    bool ok = true;
    if (m_pcMidiOutPipe)
        ok = m_pcMidiOutPipe->initPipe() && ok;
    if (m_pcMidiInPipe)
        ok = m_pcMidiInPipe->initPipe() && ok;
    return ok;
}

void ZK::closePipes()
{
    if (m_pcMidiOutPipe)
        m_pcMidiOutPipe->abort();
    if (m_pcMidiInPipe)
        m_pcMidiInPipe->abort();
    if (m_pcMidiOutPipe)
        m_pcMidiOutPipe->closePipe();
    if (m_pcMidiInPipe)
        m_pcMidiInPipe->closePipe();
    mInterfaceHold.close(&mpDevice->mService);
}

void ZK::configurationDone(bool highSpeed)
{
    IOLog("ZK::configurationDone()\n");
    QvDevice& d = *mpDevice;
    mHighSpeed = highSpeed;
    const bool varnak = d.getVIDPID().isVarnakFarlink();
    if (d.isKarnCompatibleWithRegularMidi() && isRoutingRegisterDevice(d)) {
        mPacketSize = 512;
        mPort1Offset = 4;
        mMidiPattern.init(highSpeed);
    } else if (d.isKarnCompatibleWithRegularMidi()) {
        mPacketSize = 16;
        mPort1Offset = 0;
        mMidiPattern.init(highSpeed);
    } else if (varnak) {
        mPacketSize = 64;
        mPort1Offset = 0;
        mMidiPattern.init(false);
    } else {
        mPacketSize = 9;
        mPort1Offset = 4;
        mMidiPattern.init(highSpeed);
    }
    if (highSpeed && d.mInACR == 8) {
        mPacketSize = 42;
        mPort1Offset = 0;
        mMidiPattern.initDense();
    }
    mControlByte = kConfiguredControlByte;
    // Input blocks hold at least one packet of the port, so no read is ever
    // larger than its block.
    mInBlockBytes = varnak ? 64 : (highSpeed ? 512 : 9);
    if (mInBlockBytes < uint32_t(mPacketSize))
        mInBlockBytes = uint32_t(mPacketSize);
    renewBlocks(false);
    if (d.isVantrelBulkDevice()) {
        mbFireOnQueue = false;
        mControlByte = kBulkControlByte;
        mControlQueue.init();
    }
    DriverSM* sm = d.getDriverSM();
    if (m_pMidiSM && sm) {
        copyIdentity(*m_pMidiSM, *sm);
        IOLog("ZK::configurationDone [MIDI] vendor=%04X product=%04X UID=%s\n", m_pMidiSM->vendorID,
              m_pMidiSM->productID, m_pMidiSM->deviceUID);
    }
}

// ---- start and stop ---------------------------------------------------------------------

void ZK::chooseBulkParser(uint32_t rate)
{
    mMidiPattern.initForBulk(rate);
    switch (rate) {
    case 32000:
    case 44100:
    case 48000:
        mInCompletionRoutine = inACR_M4_C1;
        mPort1Offset = 0;
        break;
    case 88200:
    case 96000: {
        const QvPipeDescriptor* in = mpDevice->m_pcBulkInPipe;
        const bool interruptIn1024 = in && in->m_uMaxPacketSize == 1024 && in->isInterruptInPipe();
        mInCompletionRoutine = interruptIn1024 ? inACR_M2 : inACR_M1_C1;
        mPort1Offset = 0;
        break;
    }
    default: IOLog("USB: %s\n", "ZK::streamingStarted() invalid samplerate"); break;
    }
}

void ZK::choosePortParser(uint32_t setting, uint32_t rate)
{
    QvDevice& d = *mpDevice;
    using R = KernelDeviceRole;
    mInCompletionRoutine = inACR_M4_M4_C1;
    if (setting != 255) {
        mPort1Offset = 4;
        switch (setting) {
        case 0: mInCompletionRoutine = inACR_Reg, mPort1Offset = 0; break;
        case 1: chooseBulkParser(rate); break;
        case 2: mInCompletionRoutine = inACR_M4_C1, mPort1Offset = 4; break;
        case 3: mInCompletionRoutine = inACR_M4_C1, mPort1Offset = 0; break;
        case 5: mInCompletionRoutine = inACR_M1_C1, mPort1Offset = 0; break;
        case 6: mInCompletionRoutine = inACR_RRFootSwitch, mPort1Offset = 0; break;
        case 7: mInCompletionRoutine = inACR_RRDigitalIn, mPort1Offset = 0; break;
        case 8: mInCompletionRoutine = inACR_Dense, mPort1Offset = 0; break;
        default: break; // 4 and 9 or more: two ports of four bytes
        }
        return;
    }
    if (d.hasRole(R::IM1) || d.hasRole(R::IM2))
        mInCompletionRoutine = inACR_M4_C1, mPort1Offset = 0;
    else if (d.hasRole(R::IM3))
        mInCompletionRoutine = inACR_M4_C1;
    if (d.hasRole(R::RRA) || d.hasRole(R::RRB))
        mInCompletionRoutine = inACR_RRFootSwitch, mPort1Offset = 0;
    else if (d.hasRole(R::RRC) || d.hasRole(R::RRD))
        mInCompletionRoutine = inACR_RRDigitalIn, mPort1Offset = 0;
    if (d.hasRole(R::VeskoDevice)) {
        mMidiPattern.initForBulk(rate);
        mInCompletionRoutine = inACR_M1_C1;
        mPort1Offset = 0;
        return;
    }
    if (d.isVantrelBulkDevice())
        chooseBulkParser(rate);
    else if (d.getVIDPID().isVarnakFarlink())
        mInCompletionRoutine = inACR_Reg, mPort1Offset = 0;
}

void ZK::renewBlocks(bool onTheBus)
{
    // Inside the gate, where a completion looks at its block's mark.
    StreamGate::Held gate(mpDevice ? &mpDevice->mStreamGate : nullptr);
    bool writeGivenUp = false;
    for (BulkRB** slots : {mOutRB, mInRB}) {
        const bool out = slots == mOutRB;
        const int n = out ? kOutBlocks : kInBlocks;
        for (int i = 0; i < n; ++i) {
            BulkRB*& rb = slots[i];
            if (rb && onTheBus && rb->inUse()) {
                // A transfer of the last run (aborted, its completion not back
                // yet): the block goes with it, and that completion only gives
                // it back; a new block takes its place.
                rb->setAutoDeleteOnCompletion(true);
                rb = nullptr;
                writeGivenUp = writeGivenUp || out;
            }
            if (!rb && (rb = new (std::nothrow) BulkRB(this, uint16_t(out ? uint32_t(mPacketSize) : mInBlockBytes))))
                rb->setGate(mpDevice ? &mpDevice->mStreamGate : nullptr);
        }
    }
    // The chain whose write was given up ends with it.
    if (writeGivenUp)
        mChain.end(m_pMidiSM);
}

void ZK::streamingStarted()
{
    if (!m_pcMidiInterface)
        return;
    // Before anything of this run is queued: a stale completion neither
    // ends this run's chain nor holds a block from its reads, nor counts
    // down this run's IO counter.
    renewBlocks(true);
    choosePortParser(mpDevice->mInACR, mpDevice->getCurrentSettings().iFrequency);
    m_cIOCounter.mValue = 0;
    m_cIOCounter.inc(); // the running reference
    mbRunning = true;
    JV_LevelInfo discarded;
    getLevelInfo(&discarded); // the meters start from 0
    for (int i = 0; i < kInBlocks; ++i)
        bulkRead();
    // Bytes a client queued before the stream stopped (its chain ended with
    // them on the bus's aborted writes) leave now.
    if (m_pcMidiOutPipe && m_pMidiSM && hasBytesToSend() && mChain.begin(m_pMidiSM))
        fireOutputInternal();
}

void ZK::streamingStopped()
{
    if (!m_pcMidiInterface || !isRunning())
        return;
    if (m_pcMidiOutPipe)
        m_pcMidiOutPipe->abort();
    if (m_pcMidiInPipe)
        m_pcMidiInPipe->abort();
    decCounter();
    mbRunning = false;
}

void ZK::unconfigure()
{
    streamingStopped();
    m_pcMidiInterface = nullptr;
    m_pcMidiInPipe = nullptr;
    m_pcMidiOutPipe = nullptr;
}

void ZK::decCounter()
{
    if (m_cIOCounter.dec() == 0)
        IOLog("USB: %s\n", "\n\n******************** ZK MIDI STOP EVENT ********************\n\n");
}

// ---- reads --------------------------------------------------------------------------------

uint32_t ZK::blockBytes(const BulkRB* rb, int32_t wanted)
{
    const uint32_t size = rb->mDataDescriptor ? uint32_t(rb->mDataDescriptor->getLength()) : 0;
    return wanted < 0 ? 0 : (uint32_t(wanted) < size ? uint32_t(wanted) : size);
}

BulkRB* ZK::getIn()
{
    for (BulkRB* rb : mInRB)
        if (rb && rb->use())
            return rb;
    return nullptr;
}

BulkRB* ZK::getOut()
{
    for (BulkRB* rb : mOutRB)
        if (rb && rb->use())
            return rb;
    return nullptr;
}

uint32_t ZK::readsInFlight() const
{
    uint32_t n = 0;
    for (const BulkRB* rb : mInRB)
        n += rb && rb->inUse() ? 1 : 0;
    return n;
}

void ZK::bulkRead()
{
    if (!isRunning()) {
        IOLog("USB: %s\n", "ZK::bulkRead() - mbRunning is false");
        return;
    }
    BulkRB* rb = getIn();
    if (!rb) {
        IOLog("USB: %s\n", "ZK::bulkRead pRB is NULL");
        return;
    }
    if (!m_pcMidiInPipe || !m_pcMidiInPipe->mUSBPipe || !rb->m_pData) {
        rb->unuse();
        return;
    }
    m_cIOCounter.inc();
    const uint32_t bytes = blockBytes(rb, mPacketSize);
    std::memset(rb->m_pData, 0, bytes);
    IOUSBCompletion completion = {this, &ZK::inAsyncCompletionRoutine, rb};
    const IOReturn status = m_pcMidiInPipe->mUSBPipe->Read(rb->mDataDescriptor, mReadNoDataTimeout,
                                                           mReadCompletionTimeout, bytes, &completion);
    if (status != kIOReturnSuccess) {
        IOLog("USB: %s 0x%X\n", "ZK::bulkRead failed with status", unsigned(status));
        rb->unuse();
        decCounter();
    }
}

void ZK::inAsyncCompletionRoutine(void* target, void* parameter, IOReturn status, UInt32 remaining)
{
    ZK* port = static_cast<ZK*>(target);
    BulkRB* rb = static_cast<BulkRB*>(parameter);
    if (!port || !rb)
        return;
    // The block's gate, not the port's memory: the port may be gone. Inside
    // it the block is marked (only given back) or its port live until the
    // gate is left; the parsers write into the port's MIDI block.
    StreamGate::Completion gate(rb->gate());
    if (rb->isOrphaned()) {
        rb->unuse(); // the port has ended: the block goes, nothing else is touched
        return;
    }
    gate.reachesDevice();
    if (status == kIOReturnSuccess) {
        const uint32_t bytes = blockBytes(rb, port->mPacketSize);
        const uint32_t received = remaining < bytes ? bytes - remaining : 0;
        if (port->mInCompletionRoutine)
            port->mInCompletionRoutine(port, reinterpret_cast<const char*>(rb->m_pData), received);
        // The block goes back before the next read takes one, so the port
        // keeps all its reads queued (taken first, the next read would find
        // every block busy and the port would run on one read fewer). Inside
        // the gate nothing can have marked the block meanwhile.
        rb->unuse();
        port->bulkRead();
    } else if (status == kTransactionTimeout) {
        IOLog("USB: %s\n", "ZK::inAsyncCompletionRoutine failed - kIOUSBTransactionTimeout");
        IOLog("ZK::inAsyncCompletionRoutine failed - kIOUSBTransactionTimeout\n");
        rb->unuse();
    } else {
        IOLog("USB: %s 0x%X 0x%X\n", "ZK::inAsyncCompletionRoutine failed - status/bufferSizeRemaining",
              unsigned(status), unsigned(remaining));
        rb->unuse();
    }
    port->decCounter();
}

// ---- the output chain ---------------------------------------------------------------------

bool ZK::plainLayout() const
{
    return mpDevice && (mpDevice->isKarnCompatibleWithRegularMidi() || mpDevice->getVIDPID().isVarnakFarlink());
}

bool ZK::hasBytesToSend() const
{
    // The plain layout carries port 0 only: control and port-1 bytes would
    // keep a chain sending empty packets.
    if (plainLayout())
        return m_pMidiSM->output[0].held() != 0;
    return m_pMidiSM->output[0].held() + mControlQueue.held() + (carriesPort1() ? m_pMidiSM->output[1].held() : 0) != 0;
}

bool ZK::carriesPort1() const { return !plainLayout() && mPort1Offset > 0 && mPort1Offset < mPacketSize; }

void ZK::dropUncarried()
{
    // Taken as the queues' consumer, so the producers' indices stay theirs.
    char scratch[256];
    if (!carriesPort1())
        while (m_pMidiSM->output[1].get(scratch, sizeof scratch)) {
        }
    if (plainLayout())
        while (mControlQueue.get(scratch, sizeof scratch)) {
        }
}

void ZK::clearQueues()
{
    if (!m_pMidiSM)
        return;
    for (Queue64K& q : m_pMidiSM->output)
        if (q.held())
            q.initNoMemSet();
    if (mControlQueue.held())
        mControlQueue.initNoMemSet();
}

void ZK::fireOutput()
{
    if (!isRunning()) {
        IOLog("USB: %s\n", "ZK::fireOutput() - mbRunning is false");
        clearQueues();
        return;
    }
    if (!m_pcMidiOutPipe)
        return;
    if (!m_pMidiSM) {
        IOLog("USB: %s\n", "ZK::fireOutput() - m_pMidiSM is NULL");
        return;
    }
    if (mChain.begin(m_pMidiSM)) {
        fireOutputInternal();
        return;
    }
    IOLog("USB: %s\n", "ZK::fireOutputFunction uProcessCounter>0");
}

void ZK::fireOutputInternal()
{
    if (!isRunning()) {
        IOLog("USB: %s\n", "ZK::fireOutputInternal() - mbRunning is false");
        clearQueues();
        mChain.end(m_pMidiSM);
        return;
    }
    if (!m_pMidiSM) {
        mChain.end(m_pMidiSM);
        return;
    }
    const auto sendable = [this] {
        dropUncarried();
        return hasBytesToSend();
    };
    while (!sendable())
        if (!mChain.endOrResume(m_pMidiSM, sendable))
            return;
    BulkRB* rb = getOut();
    if (!rb || !rb->m_pData) {
        if (rb)
            rb->unuse();
        mChain.end(m_pMidiSM);
        return;
    }
    const uint32_t budget = mMidiPattern.nextBudget();
    const uint32_t size = blockBytes(rb, mPacketSize);
    uint8_t* p = rb->m_pData;
    if (plainLayout()) {
        std::memset(p, 0, size);
        rb->mLength = uint16_t(m_pMidiSM->output[0].get(reinterpret_cast<char*>(p), size));
    } else {
        rb->mLength = uint16_t(size);
        std::memset(p, kMidiFiller, size);
        // The budget never reaches the next field of the packet.
        const uint32_t port1 = mPort1Offset > 0 && uint32_t(mPort1Offset) < size ? uint32_t(mPort1Offset) : 0;
        const uint32_t room0 = (port1 ? port1 : size - 1);
        m_pMidiSM->output[0].get(reinterpret_cast<char*>(p), budget < room0 ? budget : room0);
        if (port1) {
            const uint32_t room1 = size - 1 - port1;
            m_pMidiSM->output[1].get(reinterpret_cast<char*>(p + port1), budget < room1 ? budget : room1);
        }
        char control;
        if (mControlQueue.get(&control, 1) == 1)
            mControlByte = uint8_t(control);
        if (size)
            p[size - 1] = mControlByte;
    }
    if (!sendRB(rb))
        mChain.end(m_pMidiSM);
}

bool ZK::sendRB(BulkRB* rb)
{
    m_cIOCounter.inc();
    if (!m_pcMidiOutPipe || !m_pcMidiOutPipe->mUSBPipe) {
        IOLog(m_pcMidiOutPipe ? "ZK::sendRB m_pcMidiOutPipe->mUSBPipe NULL\n" : "ZK::sendRB m_pcMidiOutPipe NULL\n");
        rb->unuse();
        decCounter();
        return false;
    }
    const uint32_t timeout = m_pcMidiOutPipe->isInterruptOutPipe() ? 0 : kBulkWriteTimeoutMs;
    IOUSBCompletion completion = {this, &ZK::outAsyncCompletionRoutine, rb};
    const IOReturn status =
        m_pcMidiOutPipe->mUSBPipe->Write(rb->mDataDescriptor, timeout, timeout, rb->mLength, &completion);
    if (status != kIOReturnSuccess) {
        IOLog("USB: %s 0x%X\n", "ZK::sendRB failed with status", unsigned(status));
        rb->unuse();
        decCounter();
        return false;
    }
    return true;
}

void ZK::outAsyncCompletionRoutine(void* target, void* parameter, IOReturn status, UInt32 remaining)
{
    ZK* port = static_cast<ZK*>(target);
    BulkRB* rb = static_cast<BulkRB*>(parameter);
    if (!port || !rb)
        return;
    // As the reads: the chain's next step uses the port's queues.
    StreamGate::Completion gate(rb->gate());
    if (rb->isOrphaned()) {
        rb->unuse();
        return;
    }
    gate.reachesDevice();
    if (status == kIOReturnSuccess) {
        port->fireOutputInternal(); // takes the other block
        rb->unuse();
    } else {
        if (status == kTransactionTimeout)
            IOLog("USB: %s\n", "ZK::outAsyncCompletionRoutine failed - kIOUSBTransactionTimeout");
        else
            IOLog("USB: %s 0x%X 0x%X\n", "ZK::outAsyncCompletionRoutine failed - status/bufferSizeRemaining",
                  unsigned(status), unsigned(remaining));
        port->mChain.end(port->m_pMidiSM);
        rb->unuse();
    }
    port->decCounter();
}

// ---- control channel, levels, client --------------------------------------------------------

IOReturn ZK::sendCPort(const char* data, uint32_t length)
{
    if (!data || length == 0 || !isRunning())
        return kIOReturnSuccess;
    uint32_t sent = 0;
    uint32_t attempt = 0;
    while (attempt < kControlAttempts) {
        ++attempt;
        sent += mControlQueue.put(data + sent, length - sent);
        if (mbFireOnQueue)
            fireOutput();
        if (sent == length || !isRunning())
            break;
        IOSleep(kControlRetryMs);
    }
    // Success exactly when every byte was queued.
    return sent == length ? kIOReturnSuccess : kIOReturnIOError;
}

void ZK::getLevelInfo(JV_LevelInfo* record)
{
    if (!record)
        return;
    char* levels = reinterpret_cast<char*>(&mLevelInfo);
    char* out = reinterpret_cast<char*>(record);
    for (size_t i = 0; i < sizeof mLevelInfo; ++i)
        out[i] = __atomic_exchange_n(&levels[i], char(0), __ATOMIC_RELAXED);
}

bool ZK::clientAttach(MidiUserClientTalvo* client)
{
    switch (mpMidiUserClient.attach(m_pMidiSM, client)) {
    case MidiClientLink::Attach::NoBlock: IOLog("USB: %s\n", "ZK::clientAttach - m_pMidiSM is NULL"); return false;
    case MidiClientLink::Attach::Busy: IOLog("USB: %s\n", "ZK::clientAttach - already attached"); return false;
    default: return true;
    }
}

void ZK::clientDetach(MidiUserClientTalvo* client) { mpMidiUserClient.detach(m_pMidiSM, client); }

TALVO_KERNEL_END
