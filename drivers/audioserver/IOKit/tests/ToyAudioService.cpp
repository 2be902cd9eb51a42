/*
 * Fakes a kernel service and lets tests steer it through integer handles. Publish builds and
 * registers a service; newUserClient then makes clients that hold a reference to it and write the
 * requests, open count and notification port they receive into it. The plain functions at the end
 * look a service up by handle and read that state back. A handle is an index into gServices, so it
 * is good only between its Publish and the next RemoveAll.
 */
#include "drivers/audioserver/IOKit/tests/ToyAudioService.h"

#include "drivers/common/SharedRecords.h"
#include "platform/iokit/kernel/IOLib.h"
#include "platform/iokit/kernel/IOMemoryDescriptor.h"
#include "platform/iokit/kernel/IOUserClient.h"
#include "platform/iokit/kernel/OSContainers.h"

#include <cstring>
#include <mutex>

namespace {

// Covers mRequests, mOpenClients, mPort and mReference. Publish, AddChild and RemoveAll change
// gObjects and gServices without it, so they must not overlap the lookups.
std::mutex gLock; // guards the services' logs

class QvKernelDeviceTalvo : public IOService {
    OSDeclareDefaultStructors(QvKernelDeviceTalvo)
public:
    bool setUp(const toyaudio::Setup& setup)
    {
        if (!init())
            return false;
        mSetup = setup;
        // The type is the index into mMemory; the other slots stay null, which clientMemoryForType
        // reports as no memory.
        for (uint32_t type : {SMT_DRIVER, SMT_AS_AUDIO_IN, SMT_AS_AUDIO_OUT}) {
            size_t size = type == SMT_DRIVER ? setup.stateBlockSize : sizeof(AudioSM);
            mMemory[type] = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, size, PAGE_SIZE);
            if (!mMemory[type])
                return false;
        }
        return true;
    }
    void free() override
    {
        for (auto*& memory : mMemory)
            OSSafeReleaseNULL(memory);
        IOService::free();
    }
    IOReturn setProperties(OSObject* properties) override
    {
        auto* dictionary = OSDynamicCast(OSDictionary, properties);
        if (!mSetup.writable || !dictionary)
            return kIOReturnNotPrivileged;
        auto* keys = OSCollectionIterator::withCollection(dictionary);
        while (auto* key = OSDynamicCast(OSSymbol, keys->getNextObject()))
            setProperty(key, dictionary->getObject(key));
        keys->release();
        return kIOReturnSuccess;
    }
    IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, IOUserClient** handler) override;

    // Derived from retain counts: the service holds one reference per buffer and
    // clientMemoryForType adds one per successful call. With counts of 3, 2 and 1 the sum is 2 + 1
    // + 0 = 3.
    int mappings() const
    {
        int count = 0;
        for (auto* memory : mMemory)
            if (memory)
                count += memory->getRetainCount() - 1; // each mapping holds one
        return count;
    }

    toyaudio::Setup mSetup;
    IOBufferMemoryDescriptor* mMemory[8] = {};
    std::vector<uint32_t> mRequests;
    int mOpenClients = 0;
    uint32_t mPort = 0;
    uint64_t mReference = 0;
};
OSDefineMetaClassAndStructors(QvKernelDeviceTalvo, IOService)

class ToyAudioServerClient : public IOUserClient {
    OSDeclareDefaultStructors(ToyAudioServerClient)
public:
    static IOReturn CallDriver(OSObject* target, void*, IOExternalMethodArguments* a)
    {
        auto* self = static_cast<ToyAudioServerClient*>(target);
        auto* record = static_cast<OSXDispatch*>(a->structureOutput);
        // memmove, since input and output may be the same buffer. The base class has already
        // checked both sizes against the dispatch table.
        std::memmove(record, a->structureInput, sizeof(OSXDispatch));
        std::lock_guard lock(gLock);
        // Logged before the refusal below, so a refused request still shows up in Requests().
        self->mService->mRequests.push_back(record->iReq);
        if (record->iReq == Req_getDriverClientID)
            return kIOReturnError; // a request the toy refuses
        record->body.words[0] = toyaudio::kReplyWord;
        return kIOReturnSuccess;
    }
    static IOReturn Double(OSObject*, void*, IOExternalMethodArguments* a)
    {
        a->scalarOutput[0] = a->scalarInput[0] * 2;
        return kIOReturnSuccess;
    }
    IOReturn externalMethod(UInt32 selector, IOExternalMethodArguments* a, IOExternalMethodDispatch* d = nullptr,
                            OSObject* target = nullptr, void* ref = nullptr) override
    {
        // The numbers are scalar inputs, input bytes, scalar outputs and output bytes; the base
        // class turns down a call that does not match them before the function runs.
        static IOExternalMethodDispatch callDriver = {&ToyAudioServerClient::CallDriver, 0, sizeof(OSXDispatch), 0,
                                                      sizeof(OSXDispatch)};
        static IOExternalMethodDispatch twice = {&ToyAudioServerClient::Double, 1, 0, 1, 0};
        if (selector == kAudioServerMethodCallDriver)
            return IOUserClient::externalMethod(selector, a, &callDriver, this, ref);
        if (selector == toyaudio::kScalarMethod)
            return IOUserClient::externalMethod(selector, a, &twice, this, ref);
        return IOUserClient::externalMethod(selector, a, d, target, ref);
    }
    // Hands the caller a reference of its own, which mappings() counts until it is released.
    IOReturn clientMemoryForType(UInt32 type, IOOptionBits*, IOMemoryDescriptor** memory) override
    {
        *memory = type < 8 ? mService->mMemory[type] : nullptr;
        // Null for a type of 8 or more, and for a type in range whose slot setUp left empty.
        if (!*memory)
            return kIOReturnNoMemory;
        (*memory)->retain();
        return kIOReturnSuccess;
    }
    // Port 0 clears the registration and passes even with refusePort set. The values sit on the
    // service, so a later client's call overwrites an earlier one's.
    IOReturn registerNotificationPort(mach_port_t port, UInt32, io_user_reference_t reference) override
    {
        if (port && mService->mSetup.refusePort)
            return kIOReturnNotPrivileged;
        std::lock_guard lock(gLock);
        mService->mPort = port;
        mService->mReference = reference;
        return kIOReturnSuccess;
    }
    // The count drops in a scope of its own, so this thread no longer holds gLock, which is not
    // recursive, when terminate() runs.
    IOReturn clientClose() override
    {
        {
            std::lock_guard lock(gLock);
            --mService->mOpenClients;
        }
        terminate();
        return kIOReturnSuccess;
    }
    void free() override
    {
        OSSafeReleaseNULL(mService);
        IOUserClient::free();
    }

    QvKernelDeviceTalvo* mService = nullptr; // retained
};
OSDefineMetaClassAndStructors(ToyAudioServerClient, IOUserClient)

IOReturn QvKernelDeviceTalvo::newUserClient(task_t owningTask, void* securityID, UInt32 type, IOUserClient** handler)
{
    *handler = nullptr;
    if (type != UCT_AUDIOSERVER)
        return kIOReturnBadArgument;
    auto* client = OSTypeAlloc(ToyAudioServerClient);
    if (!client || !client->initWithTask(owningTask, securityID, type)) {
        OSSafeReleaseNULL(client);
        return kIOReturnNoMemory;
    }
    // The client's reference, dropped in its free(), so the service outlives its clients even
    // after RemoveAll. mService is set before start() so that the client can already reach its
    // service there.
    retain();
    client->mService = this;
    client->start(this);
    std::lock_guard lock(gLock);
    ++mOpenClients;
    *handler = client;
    return kIOReturnSuccess;
}

std::vector<IOService*> gObjects; // services and children, one reference each
// Borrowed pointers, kept alive by the references in gObjects; the position is the handle.
std::vector<QvKernelDeviceTalvo*> gServices;

// Null for a handle out of range, including the -1 of a failed Publish; callers then do nothing or
// answer empty or 0.
QvKernelDeviceTalvo* At(int service)
{
    return service >= 0 && size_t(service) < gServices.size() ? gServices[size_t(service)] : nullptr;
}

} // namespace

namespace toyaudio {

int Publish(const Setup& setup)
{
    auto* service = OSTypeAlloc(QvKernelDeviceTalvo);
    if (!service || !service->setUp(setup)) {
        OSSafeReleaseNULL(service);
        return -1;
    }
    service->registerService();
    gObjects.push_back(service);
    gServices.push_back(service);
    return int(gServices.size() - 1);
}

void AddChild(int service, const char* key1, uint32_t value1, const char* key2, uint32_t value2)
{
    QvKernelDeviceTalvo* parent = At(service);
    auto* child = new IOService;
    // An unknown parent handle skips init(), and the child is released without joining gObjects.
    if (!parent || !child->init()) {
        child->release();
        return;
    }
    child->setProperty(key1, value1, 32);
    child->setProperty(key2, value2, 32);
    child->attach(parent);
    gObjects.push_back(child);
}

void SetNumber(int service, const char* key, uint32_t value)
{
    if (QvKernelDeviceTalvo* s = At(service))
        s->setProperty(key, value, 32);
}

void SetText(int service, const char* key, const char* value)
{
    if (QvKernelDeviceTalvo* s = At(service))
        s->setProperty(key, value);
}

// The service stays in both lists, so its logs can still be read by handle afterwards.
void Terminate(int service)
{
    if (QvKernelDeviceTalvo* s = At(service))
        s->terminate();
}

void RemoveAll()
{
    // Newest first: a child is added after its parent, so it is terminated before it.
    for (auto it = gObjects.rbegin(); it != gObjects.rend(); ++it) {
        (*it)->terminate();
        (*it)->release();
    }
    gObjects.clear();
    gServices.clear();
}

std::vector<uint32_t> Requests(int service)
{
    std::lock_guard lock(gLock);
    QvKernelDeviceTalvo* s = At(service);
    return s ? s->mRequests : std::vector<uint32_t>{};
}

int OpenClients(int service)
{
    std::lock_guard lock(gLock);
    QvKernelDeviceTalvo* s = At(service);
    return s ? s->mOpenClients : 0;
}

int Mappings(int service)
{
    QvKernelDeviceTalvo* s = At(service);
    return s ? s->mappings() : 0;
}

// 0 also stands for an unknown handle or for no registration yet.
uint32_t NotificationPort(int service)
{
    std::lock_guard lock(gLock);
    QvKernelDeviceTalvo* s = At(service);
    return s ? s->mPort : 0;
}

uint64_t NotificationReference(int service)
{
    std::lock_guard lock(gLock);
    QvKernelDeviceTalvo* s = At(service);
    return s ? s->mReference : 0;
}

} // namespace toyaudio
