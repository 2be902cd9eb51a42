/*
 * Connects user-space clients to the kernel service and its device: streaming clients own an
 * output ring that they attach to the device, while control and MIDI clients send fixed-size
 * records. Requests enter through a ClientCallGate::Call on mCalls and are refused once
 * clientClose has shut that gate, detached the client and dropped the service. The device is
 * looked up through mKernelDevice for each request, as the service may have none. Device requests
 * that can reconfigure run under the service's UserDispatchLock; making, attaching, detaching and
 * freeing a ring happen under mAttachLock, taken second where both are held.
 */
#include "drivers/kernel/driver/UserClients.h"
#include "drivers/tools/StepLog.h"

#include "drivers/kernel/driver/DriverData.h"
#include "drivers/kernel/driver/DriverTestPoints.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/driver/UsbMidiTransport.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstring>

// The abstract form leaves the two base classes without an allocator, so createUserClient can make
// just the four concrete clients. The second argument has to be the direct base class, because
// OSDynamicCast follows this chain when the static handlers check their target.
OSDefineMetaClassAndAbstractStructors(QvUserClient, IOUserClient)
OSDefineMetaClassAndAbstractStructors(QvStreamingUserClient, QvUserClient)
OSDefineMetaClassAndStructors(AudioUserClientTalvo, QvStreamingUserClient)
OSDefineMetaClassAndStructors(ASClientTalvo, QvStreamingUserClient)
OSDefineMetaClassAndStructors(CtrlUserClientTalvo, QvUserClient)
OSDefineMetaClassAndStructors(MidiUserClientTalvo, QvUserClient)

namespace {
// The control client exchanges a bare JV_Dispatch. The other clients exchange an OSXDispatch,
// which holds a request code and a body that can itself carry a JV_Dispatch.
constexpr uint32_t kDispatchRecordSize = sizeof(JV_Dispatch);
constexpr uint32_t kRequestRecordSize = sizeof(OSXDispatch);

// The arguments of an index method with one record in and one out: both
// present and both exactly `size` bytes.
bool recordsFit(void* in, void* out, void* inSize, void* outSize, uint32_t size)
{
    // IOKit passes the input size by value inside a pointer-sized argument, but the output size as
    // a pointer to a count. One is therefore cast and the other dereferenced; treating both alike
    // would read from a small number as an address.
    const auto sizeIn = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(inSize));
    auto* sizeOut = static_cast<IOByteCount*>(outSize);
    return in && out && sizeOut && *sizeOut != 0 && sizeIn == size && *sizeOut == size;
}
} // namespace

// Index 0 is the one method these clients have. The object is returned through `target`, which is
// why the static method records can leave their object field null and be shared by every
// connection; a null return makes IOKit refuse the call.
IOExternalMethod* QvUserClient::singleMethod(IOExternalMethod& method, IOService** target, UInt32 index)
{
    if (index != 0 || !target)
        return nullptr;
    *target = this;
    return &method;
}

// ---- QvUserClient --------------------------------------------------------------------

bool QvUserClient::initWithTask(task_t owningTask, void* securityToken, UInt32 type)
{
    QvIOTrace t(nullptr, 0);
    if (!IOUserClient::initWithTask(owningTask, securityToken, type)) {
        t.trace("super::initWithTask failed");
        return false;
    }
    if (!owningTask) {
        t.trace("owningTask is NULL");
        return false;
    }
    // A bare pointer: no reference is taken on the task, and releaseKernelDevice clears it again
    // when the connection closes.
    mOwningTask = owningTask;
    mKernelDevice = nullptr;
    return true;
}

bool QvUserClient::start(IOService* provider)
{
    QvIOTrace t(nullptr, 0);
    if (!IOUserClient::start(provider))
        return false;
    // The cast gives null for a provider of another class, and the start then fails before
    // anything is retained.
    mKernelDevice = OSDynamicCast(QvKernelDeviceTalvo, provider);
    if (!mKernelDevice) {
        t.trace("mKernelDevice cast failed");
        return false;
    }
    // Paired with the release in releaseKernelDevice. It keeps the service alive through
    // closeConnection, which still detaches and gives back claims through this pointer.
    mKernelDevice->retain();
    t.trace("mKernelDevice retain count", mKernelDevice->getRetainCount());
    // A service that has no device yet, or no longer has one, refuses the connection.
    // QvStreamingUserClient::start relies on this when it follows getDevice() without a test of
    // its own.
    return mKernelDevice->getDevice() != nullptr;
}

// The teardown runs once, as a second close finds the gate shut. The order matters: shut refuses
// new calls and waits for running ones, closeConnection still needs mKernelDevice, then the
// reference goes, and terminate comes last. Releasing earlier would leave closeConnection unable
// to detach the client.
IOReturn QvUserClient::clientClose()
{
    if (!mCalls.shut())
        return kIOReturnSuccess; // closed already
    closeConnection();
    releaseKernelDevice();
    (void)terminate(0); // terminating already is the same end
    return kIOReturnSuccess;
}

void QvUserClient::releaseKernelDevice()
{
    mOwningTask = nullptr;
    if (!mKernelDevice)
        return;
    // The field is cleared before the release, so nothing finds a pointer whose reference is gone.
    // The count is traced beforehand, less one, because the release may free the service and it
    // could not be asked afterwards.
    QvKernelDeviceTalvo* service = mKernelDevice;
    mKernelDevice = nullptr;
    QvIOTrace(nullptr, 0).trace("mKernelDevice retain count", service->getRetainCount() - 1);
    service->release();
}

// ---- ClientOutputRing ----------------------------------------------------------------

bool ClientOutputRing::create()
{
    // An existing ring is kept, so a second mapping request gets the memory the client already has
    // mapped and not a new block that the device would not be using.
    if (mAudioSM)
        return true;
    if (!mMemory.init(QvDevice::kAudioSMSize))
        return false;
    mAudioSM = static_cast<AudioSM*>(mMemory.getBytes());
    return true;
}

bool ClientOutputRing::prepare(QvDevice& device)
{
    if (!mAudioSM)
        return false;
    // A copy taken inside the stream gate: a configuration may be writing them.
    const JvChannelSettings s = device.settingsInForce();
    // A device without outputs still gets a ring with a usable layout, sized by its inputs: with
    // iOutChannels 0 and iInChannels 2 it is laid out for 2 channels. The resulting shape is kept
    // because the attach hands it to the device beside the ring.
    mShape = mAudioSM->init(s.iOutChannels ? s.iOutChannels : s.iInChannels, s.iFrequency);
    return true;
}

void ClientOutputRing::free()
{
    // The pointer goes first, and create tests it, so a ring asked for after this is allocated
    // afresh and not taken from the released block.
    mAudioSM = nullptr;
    mShape = {};
    mMemory.term(true);
}

IOReturn ClientOutputRing::getMemory(IOMemoryDescriptor** memory)
{
    if (!create())
        return kIOReturnNoMemory;
    return mMemory.getMemory(memory);
}

// ---- QvStreamingUserClient -----------------------------------------------------------

bool QvStreamingUserClient::start(IOService* provider)
{
    if (!QvUserClient::start(provider))
        return false;
    // The client takes its own reference on the slot table. By the time clientClose calls
    // terminate the service pointer is already null, so terminate could not reach the table
    // through the device.
    if (DriverData* table = mKernelDevice->getDevice()->getDriverData()) {
        table->retain();
        m_pDriverData = table;
    }
    return true;
}

// Detaches through m_pDriverData, because mKernelDevice may already be null here. The null tests
// cover a device that had no table and a repeated terminate. The ring is freed under mAttachLock,
// so an attach cannot put it into a slot halfway through.
bool QvStreamingUserClient::terminate(IOOptionBits options)
{
    bool result = QvUserClient::terminate(options);
    {
        // No slot may point at the ring once it is freed.
        CriticalSection lock(mAttachLock);
        if (m_pDriverData)
            m_pDriverData->detachClient(clientID());
        mOutput.free();
    }
    // Released after the lock is given back and after the detach has used it; the field is cleared
    // first so that a later terminate does not release it twice.
    if (DriverData* table = m_pDriverData) {
        m_pDriverData = nullptr;
        table->release();
    }
    return result;
}

// Chooses the block for a mapping type. The output ring belongs to this client and is made on
// first request; the input ring and the driver block are members of the device, so clients that
// map them share the same memory. Unknown types and a missing device give null.
SharedMemory* QvStreamingUserClient::memoryForType(UInt32 type)
{
    QvDevice* device = mKernelDevice ? mKernelDevice->getDevice() : nullptr;
    if (!device)
        return nullptr;
    if (type == outputType()) {
        // Two mapping requests at once would otherwise both find no ring and both allocate one.
        // The lock also keeps creation apart from an attach and from the freeing in terminate.
        CriticalSection lock(mAttachLock);
        return mOutput.create() ? &mOutput.memory() : nullptr;
    }
    if (type == inputType())
        return &device->mcAudioSM_In;
    if (type == SMT_DRIVER)
        return &device->mcDriverSharedMemory;
    return nullptr;
}

IOReturn QvStreamingUserClient::clientMemoryForType(UInt32 type, IOOptionBits*, IOMemoryDescriptor** memory)
{
    QvIOTrace t(nullptr, 0);
    if (!memory)
        return kIOReturnBadArgument;
    *memory = nullptr;
    ClientCallGate::Call call(mCalls);
    if (!call || !mKernelDevice || !mKernelDevice->getDevice())
        return kIOReturnSuccess; // nothing to map: IOKit refuses the mapping
    SharedMemory* block = memoryForType(type);
    if (!block) {
        t.trace("unsupported type", int(type));
        return kIOReturnNoMemory;
    }
    return block->getMemory(memory);
}

// Maps the block itself and does not pass through clientMemoryForType, so the gate and the type
// are checked again here. There is no status to return: a shut gate, an unknown type and a failed
// allocation all end as null.
IOMemoryMap* QvStreamingUserClient::mapClientMemory(UInt32 type, task_t task, IOOptionBits options,
                                                    mach_vm_address_t address)
{
    ClientCallGate::Call call(mCalls);
    SharedMemory* block = call ? memoryForType(type) : nullptr;
    if (!block) {
        QvIOTrace(nullptr, 0).trace("unsupported type", int(type));
        return nullptr;
    }
    return block->map(task, options, address);
}

IOReturn QvStreamingUserClient::attachStream(uint32_t processID, int& slot, uint32_t bufferFrames)
{
    QvIOTrace t(nullptr, 0);
    // Set before the first test, so each early return leaves the caller with -1 and not with a
    // stale slot number.
    slot = -1;
    QvDevice* device = mKernelDevice ? mKernelDevice->getDevice() : nullptr;
    if (!mKernelDevice) {
        t.trace("no mKernelDevice");
        return kIOReturnNoDevice;
    }
    if (!device) {
        t.trace("no m_pDriverData");
        return kIOReturnNoDevice;
    }
    {
        // The clients hear of the attach after the lock is given back.
        CriticalSection lock(mAttachLock);
        // The ring is made by mapping it, not here. A client has to map its output memory before
        // it attaches, or it is refused with kIOReturnNoMemory.
        if (!mOutput.ring()) {
            t.trace("no memory for audio output");
            return kIOReturnNoMemory;
        }
        // Tested before prepare, since prepare lays the ring out anew: doing that to a ring
        // already attached would change it while the device is using it.
        if (device->isStreamingClientAttached(clientID())) {
            t.trace("already attached");
            return kIOReturnBusy;
        }
        // prepare reports failure just for a missing ring, which the test above has ruled out
        // under the same lock, so the result is logged and the attach goes on.
        logIfFailed(mOutput.prepare(*device), "prepare");
        reachTestPoint(DriverTestPoint::StreamingClientPrepared);
        IOLog("USB: %s\n", "after initIOData, before m_pDriverData->attachClient");
        slot = device->attachStreamingClient(clientID(), mOutput.ring(), mOutput.shape(), processID, bufferFrames);
        // Any negative answer becomes -1, so callers have one value for "no slot" whatever the
        // device returned.
        if (slot < 0) {
            t.trace("attachClient failed");
            slot = -1;
            return kIOReturnNotAttached;
        }
    }
    mKernelDevice->messageToClients(STC_ClientAttached, clientID(), int32_t(device->countStreamingClients()), 0);
    return kIOReturnSuccess;
}

// Takes the client's ring out of the device but leaves it allocated and mapped, so a later attach
// can lay the same memory out again; terminate frees it. `notAttachedText` is what the trace says
// when there was nothing to detach.
IOReturn QvStreamingUserClient::detachStream(const char* notAttachedText, bool notify)
{
    QvIOTrace t(nullptr, 0);
    QvDevice* device = mKernelDevice ? mKernelDevice->getDevice() : nullptr;
    if (!device) {
        t.trace("no device");
        return kIOReturnNoDevice;
    }
    {
        CriticalSection lock(mAttachLock);
        if (!device->isStreamingClientAttached(clientID())) {
            t.trace(notAttachedText);
            return kIOReturnNotAttached;
        }
        logIfFailed(device->detachStreamingClient(clientID()), "detachStreamingClient");
    }
    // Sent after the lock is given back, as in attachStream, so a listener that calls back in does
    // not meet mAttachLock held. The count is taken after the detach: the last of two clients
    // leaving reports 0, the first reports 1.
    if (notify && mKernelDevice)
        mKernelDevice->messageToClients(STC_ClientDetached, clientID(), int32_t(device->countStreamingClients()), 0);
    return kIOReturnSuccess;
}

IOReturn QvStreamingUserClient::callDriver(const void* in, UInt32 inSize, void* out, UInt32 outSize)
{
    // Both sizes have to match exactly. The copies below move a whole OSXDispatch each way, so a
    // shorter buffer would be read or written past its end.
    if (!in || !out || outSize == 0 || inSize != kRequestRecordSize || outSize != kRequestRecordSize) {
        IOLog("USB: %s::%s\n", label(), "method_CallDriver invalid param");
        return kIOReturnBadArgument;
    }
    if (!mKernelDevice) {
        IOLog("USB: %s\n", "userDispatch not attached");
        return kIOReturnNotAttached;
    }
    // The lock comes before getDevice, so the request works on the device present once its turn
    // has come and not on one looked up before the wait.
    QvKernelDeviceTalvo::UserDispatchLock lock(mKernelDevice, label());
    QvDevice* device = mKernelDevice->getDevice();
    if (!device) {
        IOLog("USB: %s\n", "userDispatch not attached (pDevice) ");
        return kIOReturnNotAttached;
    }
    // The request runs on local copies: `in` is read once, before any field is looked at, and
    // `out` is written once at the end, also when the result is an error. The reply starts equal
    // to the request, so fields the request leaves alone come back unchanged.
    OSXDispatch request;
    std::memcpy(&request, in, sizeof request);
    OSXDispatch reply = request;
    IOReturn result = runDriverRequest(*this, *mKernelDevice, *device, request, reply);
    std::memcpy(out, &reply, sizeof reply);
    return result;
}

// ---- AudioUserClientTalvo ------------------------------------------------------------

IOReturn AudioUserClientTalvo::externalMethod(UInt32 selector, IOExternalMethodArguments* arguments,
                                              IOExternalMethodDispatch* dispatch, OSObject* target, void* reference)
{
    // The position in the table is the selector. The numbers are scalars in, structure bytes in,
    // scalars out and structure bytes out; IOKit compares them with the call before it runs the
    // handler. kIOUCVariableStructureSize lifts that check, so the vendor handlers have to deal
    // with the length themselves.
    static IOExternalMethodDispatch table[] = {
        {&method_CallDriver, 0, kRequestRecordSize, 0, kRequestRecordSize},
        {&method_CallDriverVendorWriteAsync, 3, kIOUCVariableStructureSize, 0, 0},
        {&method_CallDriverVendorReadAsync, 3, 0, 0, kIOUCVariableStructureSize},
    };
    // Lives until the handler has returned, as IOKit runs it inside the call below. clientClose
    // waits for it, so mKernelDevice is not released while a handler is using it.
    ClientCallGate::Call call(mCalls);
    if (!call)
        return kIOReturnNotAttached;
    // Selectors 0 to 2 use the table, with this client as target unless one was given. Selector 3
    // and above go on with the caller's own dispatch entry.
    if (selector < sizeof table / sizeof table[0])
        return IOUserClient::externalMethod(selector, arguments, &table[selector], target ? target : this,
                                            reference);
    return IOUserClient::externalMethod(selector, arguments, dispatch, target, reference);
}

IOReturn AudioUserClientTalvo::method_CallDriver(OSObject* target, void*, IOExternalMethodArguments* a)
{
    auto* self = OSDynamicCast(AudioUserClientTalvo, target);
    if (!self) {
        IOLog("USB: %s\n", "AUDIOUSERCLIENTCLASS::method_CallDriver: not a user client");
        return kIOReturnBadArgument;
    }
    return self->callDriver(a->structureInput, a->structureInputSize, a->structureOutput, a->structureOutputSize);
}

IOReturn AudioUserClientTalvo::attach(uint32_t processID, int& slot, uint32_t bufferFrames)
{
    return attachStream(processID, slot, bufferFrames);
}

IOReturn AudioUserClientTalvo::detach() { return detachStream("not attached", mKernelDevice != nullptr); }

void AudioUserClientTalvo::closeConnection()
{
    // A client that never attached, or has detached already, gets an error here. That is no reason
    // to stop: its claims on the device and its vendor transfers still have to be ended.
    logIfRefused(detach(), "detach");
    if (mKernelDevice)
        if (QvDevice* device = mKernelDevice->getDevice())
            device->onClientClosed(clientID());
    // Outside the service test, so vendor transfers are ended even when the service has no device
    // left.
    endVendorTransfers();
}

IOReturn AudioUserClientTalvo::clientDied()
{
    __atomic_store_n(&mClientDied, true, __ATOMIC_RELEASE);
    {
        // A call of its own (the close below waits for the others first),
        // with the device's owners changed under the dispatch lock, as the
        // requests change them.
        ClientCallGate::Call call(mCalls);
        QvKernelDeviceTalvo::UserDispatchLock lock(call ? mKernelDevice : nullptr,
                                                   "AUDIOUSERCLIENTCLASS::clientDied");
        QvDevice* device = call && mKernelDevice ? mKernelDevice->getDevice() : nullptr;
        if (device) {
            // A local copy, because a failed compare_exchange writes the value it found into its
            // first argument. The exchange frees the vendor interface just when this client owns
            // it; another client's ownership is left as it was.
            uint64_t owner = clientID();
            device->mVendorInterfaceOwner.compare_exchange_strong(owner, 0);
            // Hog mode is owned by process ID, not by client ID, and -1 means no owner. Without
            // the first test, a client whose mProcessID is -1 would match the free state and
            // announce a change that did not happen.
            if (device->mHogOwner != -1 && device->mHogOwner == mProcessID) {
                device->mHogOwner = -1;
                QvIOTrace(nullptr, 0).trace("STC_HOGMODECHANGED");
                device->stcNotify(STC_HOGMODECHANGED, 0);
            }
        }
    }
    // Has to follow the block above, which gives back its call and the dispatch lock on leaving.
    // The close waits for open calls, so a call still held here would make it wait for itself.
    return QvStreamingUserClient::clientDied();
}

// ---- ASClientTalvo -------------------------------------------------------------------

namespace {

ASClientTalvo* audioServerTarget(OSObject* target, const char* method)
{
    auto* self = OSDynamicCast(ASClientTalvo, target);
    if (!self)
        IOLog("AUDIOSERVERCLIENTCLASS::%s: not a user client\n", method);
    return self;
}

// The four characters "ASCL", first in the most significant byte.
constexpr uint32_t kAudioServerProcessID = uint32_t('A') << 24 | uint32_t('S') << 16 | uint32_t('C') << 8 | 'L';

} // namespace

bool ASClientTalvo::initWithTask(task_t owningTask, void* securityToken, UInt32 type)
{
    IOLog("AUDIOSERVERCLIENTCLASS::initWithTask %s \n", getMetaClass()->getClassName());
    QvIOTrace(nullptr, 0).trace("sizeof(JV_Dispatch) is ", int(kDispatchRecordSize));
    return QvStreamingUserClient::initWithTask(owningTask, securityToken, type);
}

IOReturn ASClientTalvo::externalMethod(UInt32 selector, IOExternalMethodArguments* arguments,
                                       IOExternalMethodDispatch* dispatch, OSObject* target, void* reference)
{
    // As in the audio client, the position is the selector: 2 with one scalar in and one out
    // reaches method_StartHardware. Inserting an entry would renumber those after it for user
    // space. The counts checked by IOKit let the handlers index scalarInput and scalarOutput
    // directly.
    static IOExternalMethodDispatch table[] = {
        {&method_Open, 0, 0, 0, 0},
        {&method_Close, 0, 0, 0, 0},
        {&method_StartHardware, 1, 0, 1, 0},
        {&method_StopHardware, 0, 0, 0, 0},
        {&method_GetControlValue, 1, 0, 1, 0},
        {&method_SetControlValue, 2, 0, 0, 0},
        {&method_CallDriver, 0, kRequestRecordSize, 0, kRequestRecordSize},
        {&method_GetUserClassID, 1, 0, 1, 0},
    };
    ClientCallGate::Call call(mCalls);
    if (!call)
        return kIOReturnNotAttached;
    if (selector < sizeof table / sizeof table[0])
        return IOUserClient::externalMethod(selector, arguments, &table[selector], target ? target : this,
                                            reference);
    return IOUserClient::externalMethod(selector, arguments, dispatch, target, reference);
}

IOReturn ASClientTalvo::method_Open(OSObject* target, void*, IOExternalMethodArguments*)
{
    ASClientTalvo* self = audioServerTarget(target, "method_Open");
    if (!self)
        return kIOReturnBadArgument;
    if (!self->mKernelDevice) {
        IOLog("AUDIOSERVERCLIENTCLASS::method_Open: no provider\n");
        return kIOReturnNotAttached;
    }
    // A client on its way out must not open the service: its closeConnection may have run already,
    // and then nothing would close it again.
    if (self->isInactive()) {
        IOLog("AUDIOSERVERCLIENTCLASS::method_Open: is inactive\n");
        return kIOReturnNotAttached;
    }
    return self->mKernelDevice->open(self) ? kIOReturnSuccess : kIOReturnExclusiveAccess;
}

IOReturn ASClientTalvo::method_Close(OSObject* target, void*, IOExternalMethodArguments*)
{
    ASClientTalvo* self = audioServerTarget(target, "method_Close");
    if (!self)
        return kIOReturnBadArgument;
    if (!self->mKernelDevice)
        return kIOReturnNotAttached;
    // Only the client that holds the service open may close it; another one gets kIOReturnNotOpen
    // and the holder is not disturbed.
    if (!self->mKernelDevice->isOpen(self))
        return kIOReturnNotOpen;
    self->mKernelDevice->close(self);
    return kIOReturnSuccess;
}

IOReturn ASClientTalvo::method_StartHardware(OSObject* target, void*, IOExternalMethodArguments* a)
{
    ASClientTalvo* self = audioServerTarget(target, "method_StartHardware");
    if (!self)
        return kIOReturnBadArgument;
    // The scalar is 64 bits wide and its low 32 bits are used as the buffer size in frames.
    const uint32_t frames = uint32_t(a->scalarInput[0]);
    QvIOTrace t(nullptr, 0);
    t.trace("Start hardware, buffer size", int(frames));
    int slot = -1;
    // Under the dispatch lock, as the audio client's attach request: a
    // configuration between laying the ring out and attaching it would
    // re-lay the attached rings and leave this one in the old layout.
    QvKernelDeviceTalvo::UserDispatchLock lock(self->mKernelDevice, "AUDIOSERVERCLIENTCLASS::method_StartHardware");
    IOReturn result = self->attach(kAudioServerProcessID, slot, frames);
    t.trace("Start hardware, return, attach index", slot);
    // Widened through a signed type, so a failed attach gives 0xFFFFFFFFFFFFFFFF, still -1 to a
    // caller reading it as signed. Going straight from a 32-bit unsigned value would give
    // 4294967295 instead.
    a->scalarOutput[0] = uint64_t(int64_t(slot));
    return result;
}

IOReturn ASClientTalvo::method_StopHardware(OSObject* target, void*, IOExternalMethodArguments*)
{
    ASClientTalvo* self = audioServerTarget(target, "method_StopHardware");
    if (!self)
        return kIOReturnBadArgument;
    if (!self->mKernelDevice)
        return kIOReturnNotAttached;
    // As the start: one at a time with configurations.
    QvKernelDeviceTalvo::UserDispatchLock lock(self->mKernelDevice, "AUDIOSERVERCLIENTCLASS::method_StopHardware");
    return self->detach();
}

IOReturn ASClientTalvo::method_GetControlValue(OSObject* target, void*, IOExternalMethodArguments* a)
{
    ASClientTalvo* self = audioServerTarget(target, "method_GetControlValue");
    if (!self)
        return kIOReturnBadArgument;
    if (!self->mKernelDevice)
        return kIOReturnNotAttached;
    if (a->scalarInput[0] > 1)
        return kIOReturnBadArgument;
    a->scalarOutput[0] = 0;
    return kIOReturnSuccess;
}

IOReturn ASClientTalvo::method_SetControlValue(OSObject* target, void*, IOExternalMethodArguments* a)
{
    ASClientTalvo* self = audioServerTarget(target, "method_SetControlValue");
    if (!self)
        return kIOReturnBadArgument;
    if (!self->mKernelDevice)
        return kIOReturnNotAttached;
    return a->scalarInput[0] > 1 ? kIOReturnBadArgument : kIOReturnSuccess;
}

IOReturn ASClientTalvo::method_CallDriver(OSObject* target, void*, IOExternalMethodArguments* a)
{
    ASClientTalvo* self = audioServerTarget(target, "method_CallDriver");
    if (!self)
        return kIOReturnBadArgument;
    if (!self->mKernelDevice) {
        IOLog("AUDIOSERVERCLIENTCLASS::method_CallDriver: no provider\n");
        return kIOReturnNotAttached;
    }
    return self->callDriver(a->structureInput, a->structureInputSize, a->structureOutput, a->structureOutputSize);
}

IOReturn ASClientTalvo::method_GetUserClassID(OSObject* target, void*, IOExternalMethodArguments* a)
{
    ASClientTalvo* self = audioServerTarget(target, "method_GetUserClassID");
    if (!self)
        return kIOReturnBadArgument;
    // The ID under which this client's stream and claims are kept in the device. It comes from the
    // client itself, so no service or device is needed to answer.
    a->scalarOutput[0] = self->clientID();
    return kIOReturnSuccess;
}

// The process ID argument is dropped: the stream is attached under kAudioServerProcessID,
// 0x4153434C, whoever calls.
IOReturn ASClientTalvo::attach(uint32_t, int& slot, uint32_t bufferFrames)
{
    IOLog("USB: %s %llu\n", "onStartHardware host time ms", (unsigned long long)(mach_absolute_time() / 1000000));
    return attachStream(kAudioServerProcessID, slot, bufferFrames);
}

IOReturn ASClientTalvo::detach()
{
    IOLog("USB: %s %llu\n", "onStopHardware host time ms", (unsigned long long)(mach_absolute_time() / 1000000));
    return detachStream("the device is not attached", true);
}

void ASClientTalvo::closeConnection()
{
    if (!mKernelDevice)
        return;
    logIfRefused(detach(), "detach");
    // A process that ended without method_Close still holds the service open, and others would
    // stay locked out. The test passes over a client that never opened it or has closed it
    // already.
    if (mKernelDevice->isOpen(this))
        mKernelDevice->close(this);
    // The exclusive inputs and outputs this client claimed go with it.
    if (QvDevice* device = mKernelDevice->getDevice())
        device->onClientClosed(clientID());
}

// ---- CtrlUserClientTalvo -------------------------------------------------------------

bool CtrlUserClientTalvo::initWithTask(task_t owningTask, void* securityToken, UInt32 type)
{
    QvIOTrace(nullptr, 0).trace("sizeof(JV_Dispatch) is ", int(kDispatchRecordSize));
    return QvUserClient::initWithTask(owningTask, securityToken, type);
}

IOExternalMethod* CtrlUserClientTalvo::getTargetAndMethodForIndex(IOService** target, UInt32 index)
{
    // kIOUCStructIStructO makes IOKit pass the two records and their sizes as the first four
    // arguments, in the order recordsFit takes them. The member function is cast to IOMethod
    // because its own parameters are untyped pointers; the last two are unused.
    static IOExternalMethod method = {nullptr, reinterpret_cast<IOMethod>(&CtrlUserClientTalvo::userDispatch),
                                      kIOUCStructIStructO, kDispatchRecordSize, kDispatchRecordSize};
    return singleMethod(method, target, index);
}

IOReturn CtrlUserClientTalvo::userDispatch(void* in, void* out, void* inSize, void* outSize, void*, void*)
{
    QvIOTrace t(nullptr, 0);
    if (!recordsFit(in, out, inSize, outSize, kDispatchRecordSize)) {
        t.trace("userDispatch invalid param");
        // Malformed records give kIOReturnNotPrivileged in this client, whereas the MIDI client
        // answers the same case with kIOReturnBadArgument. User space sees the difference.
        return kIOReturnNotPrivileged;
    }
    ClientCallGate::Call call(mCalls);
    if (!call || !mKernelDevice) {
        t.trace("userDispatch not attached");
        return kIOReturnNotAttached;
    }
    QvKernelDeviceTalvo::UserDispatchLock lock(mKernelDevice, "CTRLUSERCLIENTCLASS::userDispatch");
    QvDevice* device = mKernelDevice->getDevice();
    if (!device) {
        t.trace("userDispatch not attached (pDevice) ");
        return kIOReturnNotAttached;
    }
    // One record serves as request and reply: onDispatch changes the copy in place, and it goes
    // back whole whatever the result.
    JV_Dispatch record;
    std::memcpy(&record, in, sizeof record);
    IOReturn result = device->onDispatch(record);
    std::memcpy(out, &record, sizeof record);
    t.tracex("pDevice->onDispatch returned", int(result));
    return result;
}

void CtrlUserClientTalvo::closeConnection()
{
    if (mKernelDevice)
        if (QvDevice* device = mKernelDevice->getDevice())
            device->onClientClosed(0);
}

// ---- MidiUserClientTalvo -------------------------------------------------------------

// The device's vendor port, or null while the service has no device.
ZK* MidiUserClientTalvo::midiPort() const
{
    QvDevice* device = mKernelDevice ? mKernelDevice->getDevice() : nullptr;
    // The port is a member of the device, so this pointer is valid no longer than the device and
    // is fetched again for each use.
    return device ? &device->mZK : nullptr;
}

// The raw-MIDI transport when the interface search gave it pipes: its block
// then carries the device's MIDI (its reads land there), not the vendor
// port's, also while a sleep has its pipes closed (else a second client
// would attach to the port beside the first, and both use one block after
// the wake-up).
USBMidiDevice* MidiUserClientTalvo::transport() const
{
    QvDevice* device = mKernelDevice ? mKernelDevice->getDevice() : nullptr;
    USBMidiDevice* midi = device ? device->mpMidiDevice : nullptr;
    return midi && midi->servesMidi() ? midi : nullptr;
}

// The client attached to the block this client would map (the transport's
// or the port's), for a look only.
MidiUserClientTalvo* MidiUserClientTalvo::blockClient() const
{
    // The transport is asked before the port, in the same order as in midiMemory. The two have to
    // agree, or the check for another client would look at one block while the mapping handed out
    // the other.
    if (USBMidiDevice* midi = transport())
        return midi->attachedClient();
    ZK* port = midiPort();
    return port ? port->attachedClient() : nullptr;
}

// The block's queues have one producer, the attached client. Another
// client's mapping is refused while one is attached, and only the attached
// client starts the output (Req_ProcessMidi): before, any MIDI connection
// could map the block and send beside it, a second writer on queues built
// for one. A mapping handed out before another client attached cannot be
// taken back (a task keeps what it mapped); such a writer can only mix its
// bytes with the attached client's, as the queue indices are taken modulo
// their size and a damaged count empties the queue (the kernel reads
// nothing outside the block), and its requests are refused.
bool MidiUserClientTalvo::blockHasAnotherClient() const
{
    MidiUserClientTalvo* attached = blockClient();
    // With nobody attached, or with this client attached, the block is free to map, so a client
    // may map first and attach afterwards or the other way round.
    if (!attached || attached == this)
        return false;
    IOLog("MIDIUSERCLIENTCLASS: the MIDI block has another client\n");
    return true;
}

SharedMemory* MidiUserClientTalvo::midiMemory() const
{
    // A link whose midiSM() is null has no block to map, and the answer is null. There is no
    // falling back from a transport without a block to the port's block, since the transport is
    // the one that carries the device's MIDI.
    if (USBMidiDevice* midi = transport())
        return midi->midiSM() ? &midi->memory() : nullptr;
    ZK* port = midiPort();
    return port && port->midiSM() ? &port->mcMidiSharedMemory : nullptr;
}

IOReturn MidiUserClientTalvo::clientMemoryForType(UInt32 type, IOOptionBits*, IOMemoryDescriptor** memory)
{
    if (memory)
        *memory = nullptr;
    ClientCallGate::Call call(mCalls);
    if (!call || !midiPort())
        return kIOReturnSuccess; // no port: IOKit refuses the mapping
    // The type is tested first, so a request for some other kind of memory is answered as
    // unsupported with kIOReturnNoMemory and not as a conflict with another client.
    if (type == SMT_MIDI && blockHasAnotherClient())
        return kIOReturnExclusiveAccess;
    SharedMemory* block = type == SMT_MIDI ? midiMemory() : nullptr;
    if (!block)
        return kIOReturnNoMemory;
    QvIOTrace(nullptr, 0).trace("type  midi");
    return block->getMemory(memory);
}

IOMemoryMap* MidiUserClientTalvo::mapClientMemory(UInt32 type, task_t task, IOOptionBits options,
                                                  mach_vm_address_t address)
{
    ClientCallGate::Call call(mCalls);
    // A shut gate, a wrong type and a block held by another client all end as null. The trace
    // below is the same for each; for the last case blockHasAnotherClient has already logged the
    // reason.
    SharedMemory* block = call && type == SMT_MIDI && !blockHasAnotherClient() ? midiMemory() : nullptr;
    if (!block) {
        QvIOTrace(nullptr, 0).trace("unsupported type");
        return nullptr;
    }
    return block->map(task, options, address);
}

IOExternalMethod* MidiUserClientTalvo::getTargetAndMethodForIndex(IOService** target, UInt32 index)
{
    static IOExternalMethod method = {nullptr, reinterpret_cast<IOMethod>(&MidiUserClientTalvo::userDispatch),
                                      kIOUCStructIStructO, kRequestRecordSize, kRequestRecordSize};
    return singleMethod(method, target, index);
}

IOReturn MidiUserClientTalvo::userDispatch(void* in, void* out, void* inSize, void* outSize, void*, void*)
{
    QvIOTrace t(nullptr, 0);
    if (!recordsFit(in, out, inSize, outSize, kRequestRecordSize)) {
        t.trace("userDispatch invalid param");
        return kIOReturnBadArgument;
    }
    ClientCallGate::Call call(mCalls);
    if (!call || !mKernelDevice) {
        t.trace("userDispatch not attached");
        return kIOReturnNotAttached;
    }
    if (!mKernelDevice->getDevice()) {
        t.trace("userDispatch not attached (pDevice) ");
        return kIOReturnNotAttached;
    }
    // The reply starts as a copy of the request, as in the other clients:
    // no byte of it is left undefined (on the platform the output record
    // is kernel memory handed back to user space).
    OSXDispatch request;
    std::memcpy(&request, in, sizeof request);
    OSXDispatch reply = request;
    // No dispatch lock is held at this point, unlike in callDriver. midiRequest takes it for
    // Req_Dispatch alone, so starting MIDI output does not queue behind another client's
    // reconfiguration.
    const IOReturn result = midiRequest(request, reply);
    std::memcpy(out, &reply, sizeof reply);
    return result;
}

// Relies on userDispatch for an open call, a service and a device, and does not test them again.
// Just Req_getDriverClientID and Req_Dispatch write to `reply`; the other codes send the request
// back as it came.
IOReturn MidiUserClientTalvo::midiRequest(const OSXDispatch& request, OSXDispatch& reply)
{
    QvIOTrace t(nullptr, 0);
    QvDevice* device = mKernelDevice->getDevice();
    ZK& port = device->mZK;
    USBMidiDevice* midi = transport();
    const uint32_t code = request.iReq;
    // The first word means different things by code: a semaphore name for Req_MidiConnect, and
    // attach (non-zero) or detach (0) for Req_MidiAttach.
    const uint32_t word = request.body.words[0];
    switch (code) {
    case Req_ProcessMidi:
        t.trace("Req_ProcessMidi");
        // The client has to send Req_MidiAttach before its first Req_ProcessMidi. A client that
        // was detached, or that mapped the block before another one attached, is turned away here.
        if (blockClient() != this) {
            IOLog("MIDIUSERCLIENTCLASS: Req_ProcessMidi refused, the client is not attached\n");
            return kIOReturnNotAttached;
        }
        // On the transport this starts nothing when an output chain is already running, so the
        // client may ask after each message it queues.
        midi ? midi->processMidi() : port.fireOutput();
        return kIOReturnSuccess;
    case Req_MidiConnect:
        t.trace("Req_MidiConnect");
        if (!midiMemory())
            return kIOReturnBadArgument;
        // Word 0 turns the request into a question whether there is a MIDI block at all; any other
        // word is taken as the name of a semaphore to signal.
        return word ? takeWakeUpSemaphore(word) : kIOReturnSuccess;
    case Req_MidiAttach:
        t.trace("Req_MidiAttach", int(word));
        if (word == 0) {
            detachFromLinks(*device);
            return kIOReturnSuccess;
        }
        // Attaches to one link, the transport when it serves MIDI and the port otherwise, whereas
        // the detach above goes to both.
        if (!(midi ? midi->clientAttach(this) : port.clientAttach(this))) {
            IOLog("bDispatch = mZKDevice->clientAttach(this); failed");
            return kIOReturnBadArgument;
        }
        return kIOReturnSuccess;
    case Req_getDriverClientID: {
        t.trace("Req_GetKernelClientPtr");
        const uint64_t id = clientID();
        // Overwrites the first 8 bytes of the reply body; the bytes behind them remain those of
        // the request. The copy makes no demand on the body's alignment.
        std::memcpy(reply.body.bytes, &id, sizeof id);
        return kIOReturnSuccess;
    }
    case Req_Dispatch: {
        // Device commands reconfigure, suspend and resume the stream or
        // enter firmware-update mode: they run one at a time with every
        // other client's requests, under the service's dispatch lock.
        QvKernelDeviceTalvo::UserDispatchLock lock(mKernelDevice, "MIDIUSERCLIENTCLASS::userDispatch");
        // The request is const and the device changes the command in place, so it works on a copy
        // that then becomes the reply body, also when the command fails.
        JV_Dispatch command = request.body.dispatch;
        const IOReturn result = device->onDispatchStreaming(clientID(), command);
        reply.body.dispatch = command;
        return result;
    }
    default:
        IOLog("MIDIUSERCLIENTCLASS - unhandled inStruct->iReq %d\n", int(code));
        return kIOReturnBadArgument;
    }
}

// The client's wake-up semaphore, named in its own task. One per client:
// a second is refused, so completions never see it change.
IOReturn MidiUserClientTalvo::takeWakeUpSemaphore(uint32_t name)
{
    // The lookup searches the calling task's port names, so this has to run inside the client's
    // own call. Success brings a reference on the semaphore, which is dropped below if the slot is
    // taken, and otherwise in free.
    semaphore_t semaphore = nullptr;
    if (port_name_to_semaphore(name, &semaphore) != KERN_SUCCESS) {
        IOLog("Req_MidiConnect: no semaphore 0x%X\n", name);
        return kIOReturnBadArgument;
    }
    semaphore_t none = nullptr;
    // Succeeds just when no semaphore is set yet. When two requests race, one stores its semaphore
    // and the other drops its own reference; a separate test and store could lose one of the two
    // references.
    if (!mWakeUp.compare_exchange_strong(none, semaphore, std::memory_order_acq_rel)) {
        semaphore_dereference(semaphore);
        IOLog("Req_MidiConnect: wake-up semaphore already set\n");
        return kIOReturnExclusiveAccess;
    }
    return kIOReturnSuccess;
}

void MidiUserClientTalvo::triggerClient()
{
    // Counted even when the client has named no semaphore, and before the signal, so that a thread
    // woken by the signal comes after the new count.
    __atomic_add_fetch(&mTriggers, 1u, __ATOMIC_ACQ_REL);
    if (semaphore_t semaphore = mWakeUp.load(std::memory_order_acquire))
        (void)semaphore_signal(semaphore); // the semaphore is live while set: a signal is not refused
}

void MidiUserClientTalvo::free()
{
    // The semaphore is kept until the object itself goes, and not dropped in closeConnection. A
    // triggerClient still running on a referenced client during the close thus signals a live
    // semaphore. The exchange leaves null behind, so the reference is dropped once.
    if (semaphore_t semaphore = mWakeUp.exchange(nullptr, std::memory_order_acq_rel))
        semaphore_dereference(semaphore);
    QvUserClient::free();
}

void MidiUserClientTalvo::detachFromLinks(QvDevice& device)
{
    // Both links are told, as which one took the client is not remembered here and the answer of
    // transport() may have changed since the attach. For the same reason mpMidiDevice is used
    // directly, without asking whether it serves MIDI.
    device.mZK.clientDetach(this);
    if (device.mpMidiDevice)
        device.mpMidiDevice->clientDetach(this);
}

void MidiUserClientTalvo::closeConnection()
{
    // Runs after the gate is shut, so no Req_MidiAttach can bring the client back once it is
    // detached below. The service reference is still held at this point.
    QvDevice* device = mKernelDevice ? mKernelDevice->getDevice() : nullptr;
    if (!device)
        return;
    // The exclusive inputs and outputs this client claimed go with it.
    device->onClientClosed(clientID());
    detachFromLinks(*device);
}

// ---- the service's factory ------------------------------------------------------------

IOUserClient* QvKernelDeviceTalvo::createUserClient(UInt32 type)
{
    // Gives back a bare object with one reference, owned by the caller, which still has to run
    // initWithTask, attach and start on it. Null means an unknown type or a failed allocation, and
    // the caller cannot tell which.
    switch (type) {
    case UCT_AUDIO: return OSTypeAlloc(AudioUserClientTalvo);
    case UCT_MIDI: return OSTypeAlloc(MidiUserClientTalvo);
    case UCT_CTRL: return OSTypeAlloc(CtrlUserClientTalvo);
    case UCT_AUDIOSERVER: return OSTypeAlloc(ASClientTalvo);
    default: return nullptr;
    }
}
