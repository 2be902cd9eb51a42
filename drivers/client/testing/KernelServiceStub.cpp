/*
 * Stands in for the kernel driver: services that user space can match and open, answering requests
 * from a setup instead of from hardware. A test publishes a service and gets an index, the handle
 * for the other functions. A client opened on the service passes each request record to serve,
 * which logs it, refuses it if the test asked for that, or fills in the answer in place. The
 * service holds the logs, the refusals and the state block, so its clients share them and a test
 * can read them after a client has closed.
 */
#include "drivers/client/testing/KernelServiceStub.h"

#include "platform/iokit/kernel/IOLib.h"
#include "platform/iokit/kernel/IOMemoryDescriptor.h"
#include "platform/iokit/kernel/IOUserClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <map>
#include <set>

namespace {

std::mutex gLock; // guards the services' request logs and counters

// Named as the driver's class, so user space finds it the way it finds the
// driver.
class QvKernelDeviceTalvo : public IOService {
    OSDeclareDefaultStructors(QvKernelDeviceTalvo)
public:
    bool setUp(const clienttest::ServiceSetup& setup)
    {
        // A false return leaves the object half set up; the caller still owns it and releases it,
        // and free copes with a missing block.
        if (!init())
            return false;
        mSetup = setup;
        // The size comes from the setup, so a test can publish a block of another size than
        // DriverSM; such a block is shared but not filled in.
        mStateBlock = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, setup.stateBlockSize, PAGE_SIZE);
        if (!mStateBlock)
            return false;
        if (DriverSM* sm = stateBlock()) {
            sm->mBlockVersion = kDriverSMBlockVersion;
            std::snprintf(sm->mDisplayName, sizeof sm->mDisplayName, "%s", setup.displayName);
            std::snprintf(sm->mVendorName, sizeof sm->mVendorName, "%s", setup.vendorName);
            std::snprintf(sm->mProductName, sizeof sm->mProductName, "%s", setup.productName);
            std::snprintf(sm->mDeviceUID, sizeof sm->mDeviceUID, "%s", setup.deviceUID);
            sm->bIsConfigured = setup.configured ? 1u : 0u;
            sm->mControls.cOut.iCount = setup.outputSources;
            sm->mControls.cIn.iCount = setup.inputSources;
            if (setup.outputSources)
                std::strcpy(sm->mControls.cOut.cEndpoints[0].szName, "Kernel Out");
            if (setup.inputSources)
                std::strcpy(sm->mControls.cIn.cEndpoints[0].szName, "Kernel In");
        }
        // Copied, so the caller's description need not outlive this call. Without one the service
        // serves all zeros.
        if (setup.deviceInfo)
            std::memcpy(&mDeviceInfo, setup.deviceInfo, sizeof mDeviceInfo);
        return true;
    }
    void free() override
    {
        OSSafeReleaseNULL(mStateBlock);
        IOService::free();
    }
    IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, IOUserClient** handler) override;

    // Null unless the block has exactly the size of DriverSM, which keeps the fields from being
    // written past the end of a smaller block.
    DriverSM* stateBlock() const
    {
        if (!mStateBlock || mSetup.stateBlockSize != sizeof(DriverSM))
            return nullptr;
        return static_cast<DriverSM*>(mStateBlock->getBytesNoCopy());
    }

    clienttest::ServiceSetup mSetup;
    IOBufferMemoryDescriptor* mStateBlock = nullptr;
    // The codes in order of arrival, refused and out-of-range ones included.
    std::vector<uint32_t> mRequests;
    // Request codes answered with kIOReturnError; the set below does the same for the commands
    // carried inside Req_Dispatch.
    std::set<uint32_t> mFailing;
    std::set<uint32_t> mFailingCommands;
    // By request code, the record as it came in, before serve writes its answer.
    std::map<uint32_t, OSXDispatch> mLastRecords;
    APIDeviceInfo mDeviceInfo{};
    int mOpenClients = 0;
    // The value last handed out for Req_getDriverClientID, whichever client asked.
    uint64_t mIdentity = 0;
    uint32_t mProcess = 0;
};
OSDefineMetaClassAndStructors(QvKernelDeviceTalvo, IOService)

class TalvoAudioUserClient : public IOUserClient {
    OSDeclareDefaultStructors(TalvoAudioUserClient)
public:
    static IOReturn CallDriver(OSObject* target, void*, IOExternalMethodArguments* a)
    {
        auto* self = static_cast<TalvoAudioUserClient*>(target);
        auto* record = static_cast<OSXDispatch*>(a->structureOutput);
        // serve works on the output record, so whatever it does not touch goes back as it was
        // sent.
        std::memmove(record, a->structureInput, sizeof(OSXDispatch));
        return self->serve(*record);
    }
    IOReturn externalMethod(UInt32 selector, IOExternalMethodArguments* a, IOExternalMethodDispatch* d = nullptr,
                            OSObject* target = nullptr, void* ref = nullptr) override
    {
        // No scalars, and one whole record each way: the base class turns down other sizes before
        // CallDriver runs, so the copy there needs no check of its own.
        static IOExternalMethodDispatch callDriver = {&TalvoAudioUserClient::CallDriver, 0, sizeof(OSXDispatch), 0,
                                                      sizeof(OSXDispatch)};
        if (selector == kAudioMethodCallDriver)
            return IOUserClient::externalMethod(selector, a, &callDriver, this, ref);
        return IOUserClient::externalMethod(selector, a, d, target, ref);
    }
    IOReturn serve(OSXDispatch& record)
    {
        std::lock_guard lock(gLock);
        // Logged before any check, so that a test also sees the requests that are turned down.
        mService->mRequests.push_back(record.iReq);
        if (record.iReq < kFirstDriverRequest || record.iReq > kLastDriverRequest) {
            IOLog("unhandled inStruct->iReq %d\n", int(record.iReq));
            return kIOReturnBadArgument;
        }
        // Kept before the refusal below, so LastRecord shows what a refused request carried.
        mService->mLastRecords[record.iReq] = record;
        if (mService->mFailing.count(record.iReq))
            return kIOReturnError;
        switch (record.iReq) {
        case Req_GetAPIDeviceInfo: {
            // The first word is the number of a 256-byte piece: 2 asks for the bytes from 512 on.
            // The 64-bit product cannot wrap round to a small offset.
            const uint64_t offset = uint64_t(record.body.words[0]) * 256;
            if (offset >= sizeof(APIDeviceInfo)) {
                record.iReq = 0;
                return kIOReturnBadArgument;
            }
            // The last piece is cut to what is left of the description. A chunkLimit shortens the
            // answer further, but pieces still start 256 bytes apart.
            uint64_t count = std::min<uint64_t>(sizeof(APIDeviceInfo) - offset, 256);
            if (mService->mSetup.chunkLimit)
                count = std::min<uint64_t>(count, mService->mSetup.chunkLimit);
            std::memcpy(record.body.bytes, reinterpret_cast<const uint8_t*>(&mService->mDeviceInfo) + offset, count);
            // The request code's place carries back the number of bytes copied.
            record.iReq = uint32_t(count);
            break;
        }
        case Req_getConfigStatus:
            // Answered from the service, never left as the record came in:
            // the record's first word is whatever the connection's previous
            // request left there (its IO thread's attach writes 0).
            record.body.words[0] = mService->mSetup.configStatus;
            break;
        case Req_UserConfigChanged:
            record.body.bytes[2] = mService->mSetup.mixerMode; // record offset 10
            break;
        case Req_stdOrVendorRequest:
            // 0x80 is the USB direction bit for device to host; a request the other way goes back
            // unchanged. The data is a fixed pattern, so a test can tell it from an untouched
            // buffer.
            if (record.body.control.direction == 0x80) {
                record.body.control.length = mService->mSetup.controlReplyLength;
                std::memset(record.body.control.data, 0xA5, sizeof record.body.control.data);
            }
            break;
        case Req_Dispatch: {
            // The command inside the record picks the answer; one without a case here succeeds
            // with the record as sent.
            JV_Dispatch& d = record.body.dispatch;
            if (mService->mFailingCommands.count(d.command()))
                return kIOReturnError;
            if (d.command() == EJV_GetRouting)
                d.words[3] = clienttest::RoutingAnswer(d.words[1], d.words[2]);
            else if (d.command() == EJV_GetVarnakUID)
                std::memcpy(&d.bytes[4], &clienttest::kStubVarnakUID, sizeof clienttest::kStubVarnakUID);
            else if (d.command() == EJV_GetHogID)
                d.words[1] = uint32_t(-1);
            break;
        }
        case Req_ConnectClient:
            mService->mProcess = record.body.words[0];
            break;
        case Req_getDriverClientID: {
            // The client's address, which differs between clients alive at the same time. It goes
            // back low half first: 0x123456789 gives 0x23456789 and then 1.
            uint64_t identity = uint64_t(uintptr_t(this));
            mService->mIdentity = identity;
            record.body.words[0] = uint32_t(identity);
            record.body.words[1] = uint32_t(identity >> 32);
            break;
        }
        case Reg_GetUSBversion:
            record.body.words[0] = kDriverVersionWord;
            break;
        case Req_AttachClient:
            record.body.words[0] = 0;
            break;
        default:
            break;
        }
        return kIOReturnSuccess;
    }
    IOReturn clientMemoryForType(UInt32 type, IOOptionBits*, IOMemoryDescriptor** memory) override
    {
        *memory = nullptr;
        if (type == SMT_AUDIO_IN || type == SMT_AUDIO_OUT) {
            // Each client has one ring for each direction, made at the first request; later
            // requests get the same memory.
            IOBufferMemoryDescriptor*& ring = type == SMT_AUDIO_IN ? mInRing : mOutRing;
            if (!ring)
                ring = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, sizeof(AudioSM), PAGE_SIZE);
            if (!ring)
                return kIOReturnNoMemory;
            // The caller gets a reference of its own; the client keeps the first one until it is
            // freed.
            ring->retain();
            *memory = ring;
            return kIOReturnSuccess;
        }
        if (type != SMT_DRIVER || mService->mSetup.refuseStateBlock)
            return kIOReturnNoMemory;
        mService->mStateBlock->retain(); // the caller releases it
        *memory = mService->mStateBlock;
        return kIOReturnSuccess;
    }
    IOReturn clientClose() override
    {
        {
            // The lock ends with this block, before terminate, because gLock is not recursive and
            // the teardown should not run under it.
            std::lock_guard lock(gLock);
            --mService->mOpenClients;
        }
        terminate();
        return kIOReturnSuccess;
    }
    void free() override
    {
        OSSafeReleaseNULL(mService);
        OSSafeReleaseNULL(mInRing);
        OSSafeReleaseNULL(mOutRing);
        IOUserClient::free();
    }

    QvKernelDeviceTalvo* mService = nullptr; // retained
    IOBufferMemoryDescriptor* mInRing = nullptr;
    IOBufferMemoryDescriptor* mOutRing = nullptr;
};
OSDefineMetaClassAndStructors(TalvoAudioUserClient, IOUserClient)

IOReturn QvKernelDeviceTalvo::newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                            IOUserClient** handler)
{
    if (!handler)
        return kIOReturnBadArgument;
    *handler = nullptr;
    // In firmware-update mode no client can be opened, whatever type it asks for.
    if (mSetup.firmwareUpdateMode || type != UCT_AUDIO)
        return kIOReturnBadArgument;
    if (isInactive())
        return kIOReturnNoDevice;
    auto* client = OSTypeAlloc(TalvoAudioUserClient);
    if (!client)
        return kIOReturnNoMemory;
    if (!client->initWithTask(owningTask, securityID, type)) {
        client->release();
        return kIOReturnBadArgument;
    }
    // The client's reference, given back in its free: the service outlives its clients even after
    // RemoveAllServices has dropped its own.
    retain();
    client->mService = this;
    client->start(this);
    std::lock_guard lock(gLock);
    ++mOpenClients;
    *handler = client;
    return kIOReturnSuccess;
}

std::vector<QvKernelDeviceTalvo*> gServices; // one reference each; null once dropped

// Null for an index out of range, -1 from a failed PublishService included; the functions below
// then do nothing or answer with an empty value.
QvKernelDeviceTalvo* At(int service)
{
    return service >= 0 && size_t(service) < gServices.size() ? gServices[size_t(service)] : nullptr;
}

} // namespace

namespace clienttest {

int PublishService(const ServiceSetup& setup)
{
    auto* service = OSTypeAlloc(QvKernelDeviceTalvo);
    if (!service || !service->setUp(setup)) {
        OSSafeReleaseNULL(service);
        return -1;
    }
    // From here on user space can find the service, so the setup has to be complete by now.
    service->registerService();
    gServices.push_back(service);
    // The index stays good until RemoveAllServices, since entries are not taken out one at a time.
    return int(gServices.size() - 1);
}

void TerminateService(int service)
{
    // The entry and its reference stay, so the logs can still be read after the service has gone
    // away.
    if (QvKernelDeviceTalvo* s = At(service))
        s->terminate();
}

void RemoveAllServices()
{
    for (QvKernelDeviceTalvo*& service : gServices) {
        if (service) {
            // Terminated first, so that clients see the service go; the release alone would leave
            // it running while others hold it.
            service->terminate();
            service->release();
        }
    }
    gServices.clear();
}

std::vector<uint32_t> Requests(int service)
{
    std::lock_guard lock(gLock);
    QvKernelDeviceTalvo* s = At(service);
    // A copy made under the lock, so the caller can walk it while clients go on sending.
    return s ? s->mRequests : std::vector<uint32_t>{};
}

void FailRequest(int service, uint32_t code)
{
    std::lock_guard lock(gLock);
    // Holds for the rest of the service's life, for its open clients and for later ones.
    if (QvKernelDeviceTalvo* s = At(service))
        s->mFailing.insert(code);
}

int OpenClients(int service)
{
    std::lock_guard lock(gLock);
    QvKernelDeviceTalvo* s = At(service);
    return s ? s->mOpenClients : 0;
}

uint64_t ClientIdentity(int service)
{
    std::lock_guard lock(gLock);
    QvKernelDeviceTalvo* s = At(service);
    return s ? s->mIdentity : 0;
}

uint32_t ConnectedProcess(int service)
{
    std::lock_guard lock(gLock);
    QvKernelDeviceTalvo* s = At(service);
    return s ? s->mProcess : 0;
}

DriverSM* StateBlock(int service)
{
    // Points into the very memory the clients map, so what a test writes here they see at once. It
    // is good only while the service lives.
    QvKernelDeviceTalvo* s = At(service);
    return s ? s->stateBlock() : nullptr;
}

OSXDispatch LastRecord(int service, uint32_t code)
{
    std::lock_guard lock(gLock);
    QvKernelDeviceTalvo* s = At(service);
    if (!s)
        return {};
    auto found = s->mLastRecords.find(code);
    // A code that has not arrived gives an empty record, not an error.
    return found == s->mLastRecords.end() ? OSXDispatch{} : found->second;
}

void FailCommand(int service, uint32_t command)
{
    std::lock_guard lock(gLock);
    if (QvKernelDeviceTalvo* s = At(service))
        s->mFailingCommands.insert(command);
}

void Announce(int service, uint32_t code, uint32_t value)
{
    if (QvKernelDeviceTalvo* s = At(service)) {
        // The change lives on this stack, so a receiver that needs it later has to copy it. gLock
        // is not held here, which lets a receiver send requests from its handler.
        JV_StateChange change = JV_StateChange::make(code, value, 0, 0);
        s->messageClients(kStateChangeMessage, &change, sizeof change);
    }
}

} // namespace clienttest
