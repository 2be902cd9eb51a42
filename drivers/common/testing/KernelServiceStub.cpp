#include "drivers/common/testing/KernelServiceStub.h"
#include "platform/system/testing/SetupStep.h"

#include "platform/iokit/kernel/IOLib.h"
#include "platform/iokit/kernel/IOMemoryDescriptor.h"
#include "platform/iokit/kernel/IOUserClient.h"
#include "platform/iokit/kernel/OSContainers.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace {

std::mutex gLock; // guards the services' answers, logs and counters

// Named as the driver's class, so user space finds it the way it finds the
// driver.
class QvKernelDeviceTalvo : public IOService {
    OSDeclareDefaultStructors(QvKernelDeviceTalvo)
public:
    // Must succeed before the service is registered. On false the caller releases the service, and
    // free() copes with whatever was not yet created.
    bool setUp(const kernelstub::ServiceSetup& setup)
    {
        if (!init())
            return false;
        // Stored before the first call of stateBlock(), which compares the size in mSetup with
        // DriverSM's.
        mSetup = setup;
        mStateBlock = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, setup.stateBlockSize, PAGE_SIZE);
        if (!mStateBlock)
            return false;
        DriverSM* sm = stateBlock();
        // With any other block size stateBlock() is null and the buffer is left unfilled, since
        // writing DriverSM fields into a smaller one would run past its end.
        if (sm) {
            sm->mBlockVersion = kDriverSMBlockVersion;
            // snprintf cuts a long name to its field and still terminates it.
            std::snprintf(sm->mDisplayName, sizeof sm->mDisplayName, "%s", setup.displayName);
            std::snprintf(sm->mVendorName, sizeof sm->mVendorName, "%s", setup.vendorName);
            std::snprintf(sm->mProductName, sizeof sm->mProductName, "%s", setup.productName);
            std::snprintf(sm->mDeviceUID, sizeof sm->mDeviceUID, "%s", setup.deviceUID);
            sm->bIsConfigured = setup.configured ? 1u : 0u;
            sm->mControls.cOut.iCount = setup.outputSources;
            sm->mControls.cIn.iCount = setup.inputSources;
            // Only the first endpoint is named here, whatever the count: outputSources = 3 sets
            // iCount to 3 and names entry 0.
            if (setup.outputSources)
                std::strcpy(sm->mControls.cOut.cEndpoints[0].szName, "Kernel Out");
            if (setup.inputSources)
                std::strcpy(sm->mControls.cIn.cEndpoints[0].szName, "Kernel In");
        }
        // The stub takes just the AnswerSetup part of the setup. It gets a null block when the
        // size is not DriverSM's, and then skips the answers that read or write the block. The
        // deviceInfo pointer is not deep-copied, so the test must keep that description alive as
        // long as the service.
        mAnswers = std::make_unique<kernelstub::KernelRequestStub>(sm, setup);
        if (setup.name)
            platform::test::RequireStep(setProperty("Name", setup.name), "the service's name");
        if (setup.channelSettings) {
            uint32_t settings[6] = {48000, 2, 24, 2, 24, 0};
            platform::test::RequireStep(setProperty(kPropertyChannelSettings, settings, sizeof settings), "the service's channel settings");
        }
        return true;
    }
    void free() override
    {
        // Drops the service's own references only; a mapping that still holds a buffer keeps it
        // alive.
        OSSafeReleaseNULL(mStateBlock);
        for (auto*& ring : mServerRings)
            OSSafeReleaseNULL(ring);
        IOService::free();
    }
    IOReturn setProperties(OSObject* properties) override
    {
        auto* dictionary = OSDynamicCast(OSDictionary, properties);
        if (!mSetup.writable || !dictionary)
            return kIOReturnNotPrivileged;
        auto* keys = OSCollectionIterator::withCollection(dictionary);
        bool all = true;
        // setProperty stands before "&& all" so that the remaining keys are still set after one
        // fails. A failure therefore reports kIOReturnNoMemory without undoing the keys that were
        // stored.
        while (auto* key = OSDynamicCast(OSSymbol, keys->getNextObject()))
            all = setProperty(key, dictionary->getObject(key)) && all;
        keys->release();
        return all ? kIOReturnSuccess : kIOReturnNoMemory;
    }
    IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, IOUserClient** handler) override;

    DriverSM* stateBlock() const
    {
        if (!mStateBlock || mSetup.stateBlockSize != sizeof(DriverSM))
            return nullptr;
        return static_cast<DriverSM*>(mStateBlock->getBytesNoCopy());
    }
    // The audio server driver's rings, one pair per service (made on first
    // use: most tests never map them).
    IOBufferMemoryDescriptor* serverRing(uint32_t type)
    {
        // A reference to the slot, so the new ring is remembered and later calls return the same
        // one. If the allocation fails the slot stays null and the next call tries again. Server
        // clients of one service share these two rings, while a library client has its own pair.
        IOBufferMemoryDescriptor*& ring = mServerRings[type == SMT_AS_AUDIO_IN ? 0 : 1];
        if (!ring)
            ring = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, sizeof(AudioSM), PAGE_SIZE);
        return ring;
    }
    // The service's own reference is taken off each buffer. A state block with retain count 3 and
    // one ring with retain count 2 give 2 + 1 = 3. Rings of library clients belong to the client
    // and are not counted.
    int mappings() const
    {
        int count = mStateBlock ? mStateBlock->getRetainCount() - 1 : 0; // each mapping holds one
        for (auto* ring : mServerRings)
            count += ring ? ring->getRetainCount() - 1 : 0;
        return count;
    }

    kernelstub::ServiceSetup mSetup;
    std::unique_ptr<kernelstub::KernelRequestStub> mAnswers;
    IOBufferMemoryDescriptor* mStateBlock = nullptr;
    IOBufferMemoryDescriptor* mServerRings[2] = {};
    // Raised at the end of a successful newUserClient and lowered in clientClose; a refused open
    // never counts.
    int mOpenClients = 0;
    uint32_t mHardwareFrames = 0;
    uint32_t mPort = 0;
    uint64_t mReference = 0;
};
OSDefineMetaClassAndStructors(QvKernelDeviceTalvo, IOService)

// A user client of the device library's type or the audio server driver's:
// the same requests through their own selectors, and the server's start of
// the hardware.
class KernelServiceStubClient : public IOUserClient {
    OSDeclareDefaultStructors(KernelServiceStubClient)
public:
    static IOReturn CallDriver(OSObject* target, void*, IOExternalMethodArguments* a)
    {
        // As the kernel does, the request is answered in a copy of the
        // caller's record, copied back whole when the call returns: what the
        // caller's record held meanwhile is overwritten then.
        auto* self = static_cast<KernelServiceStubClient*>(target);
        OSXDispatch record;
        std::memcpy(&record, a->structureInput, sizeof record);
        IOReturn result;
        {
            // Handlers installed by tests run inside serve() with this lock held. The mutex is not
            // recursive, so a handler that calls Requests, LastRecord or another locking function
            // of this interface would deadlock.
            std::lock_guard lock(gLock);
            // The client object's address serves as its identity, which lets a test tell two open
            // clients of one service apart.
            result = self->mService->mAnswers->serve(record, uint64_t(uintptr_t(self)));
        }
        // Done for refused requests as well, so the output structure also carries what a failing
        // answer wrote, such as the zero count of a device info chunk past the end.
        std::memcpy(a->structureOutput, &record, sizeof record);
        return result;
    }
    static IOReturn StartHardware(OSObject* target, void*, IOExternalMethodArguments* a)
    {
        auto* self = static_cast<KernelServiceStubClient*>(target);
        std::lock_guard lock(gLock);
        self->mService->mHardwareFrames = uint32_t(a->scalarInput[0]);
        a->scalarOutput[0] = self->mService->mSetup.hardwareSlot;
        return kIOReturnSuccess;
    }
    IOReturn externalMethod(UInt32 selector, IOExternalMethodArguments* a, IOExternalMethodDispatch* d = nullptr,
                            OSObject* target = nullptr, void* ref = nullptr) override
    {
        // The four numbers are the scalar input count, structure input size, scalar output count
        // and structure output size. The base class checks the arguments against them before the
        // call, which is why CallDriver can copy whole records and StartHardware can use element 0
        // without checks of their own.
        static IOExternalMethodDispatch callDriver = {&KernelServiceStubClient::CallDriver, 0, sizeof(OSXDispatch), 0,
                                                      sizeof(OSXDispatch)};
        static IOExternalMethodDispatch startHardware = {&KernelServiceStubClient::StartHardware, 1, 0, 1, 0};
        const bool server = mType == UCT_AUDIOSERVER;
        // The two client types reach the same request function through different selectors.
        // Passing this as the target is what lets the static functions cast it back to the client.
        if (selector == (server ? uint32_t(kAudioServerMethodCallDriver) : uint32_t(kAudioMethodCallDriver)))
            return IOUserClient::externalMethod(selector, a, &callDriver, this, ref);
        if (server && selector == kAudioServerMethodStartHardware)
            return IOUserClient::externalMethod(selector, a, &startHardware, this, ref);
        // Whatever is left goes to the base class with the caller's own dispatch, including a
        // start of the hardware asked of a library client.
        return IOUserClient::externalMethod(selector, a, d, target, ref);
    }
    IOReturn clientMemoryForType(UInt32 type, IOOptionBits*, IOMemoryDescriptor** memory) override
    {
        *memory = nullptr;
        IOBufferMemoryDescriptor* found = nullptr;
        // As the driver's streaming user clients: each maps the state block
        // and its own type's rings only.
        const bool server = mType == UCT_AUDIOSERVER;
        // A combination that no branch accepts leaves found null and ends in kIOReturnNoMemory: a
        // server client asking for a library ring, a library client asking for a server ring, or a
        // type the setup refuses. refuseRings affects library clients only, refuseStateBlock both
        // types.
        if (!server && (type == SMT_AUDIO_IN || type == SMT_AUDIO_OUT) && !mService->mSetup.refuseRings) {
            // Made on the first mapping and kept by this client, so mapping the same type again
            // yields the same memory.
            IOBufferMemoryDescriptor*& ring = type == SMT_AUDIO_IN ? mInRing : mOutRing;
            if (!ring)
                ring = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, sizeof(AudioSM), PAGE_SIZE);
            found = ring;
        } else if (server && (type == SMT_AS_AUDIO_IN || type == SMT_AS_AUDIO_OUT)) {
            found = mService->serverRing(type);
        } else if (type == SMT_DRIVER && !mService->mSetup.refuseStateBlock) {
            // The one block of the service, shared by its clients, so what one of them writes the
            // others and the test see.
            found = mService->mStateBlock;
        }
        if (!found)
            return kIOReturnNoMemory;
        found->retain(); // the caller releases it
        *memory = found;
        return kIOReturnSuccess;
    }
    IOReturn registerNotificationPort(mach_port_t port, UInt32, io_user_reference_t reference) override
    {
        // Only a real port is refused; clearing with port 0 works even when refusePort is set.
        if (port && mService->mSetup.refusePort)
            return kIOReturnNotPrivileged;
        std::lock_guard lock(gLock);
        // Kept on the service and not on the client: with several clients open, the last
        // registration or clearing replaces what the others gave.
        mService->mPort = port;
        mService->mReference = reference;
        return kIOReturnSuccess;
    }
    IOReturn clientClose() override
    {
        {
            // Held for the counter alone and let go before terminate(), so that nothing
            // terminate() sets off runs with the lock held.
            std::lock_guard lock(gLock);
            --mService->mOpenClients;
        }
        (void)terminate(); // a client terminated already is the same end
        return kIOReturnSuccess;
    }
    void free() override
    {
        // Balances the retain in newUserClient. It is null when initWithTask failed, because the
        // client is then released before it was given a service.
        OSSafeReleaseNULL(mService);
        OSSafeReleaseNULL(mInRing);
        OSSafeReleaseNULL(mOutRing);
        IOUserClient::free();
    }

    QvKernelDeviceTalvo* mService = nullptr; // retained
    uint32_t mType = 0;
    IOBufferMemoryDescriptor* mInRing = nullptr;
    IOBufferMemoryDescriptor* mOutRing = nullptr;
};
OSDefineMetaClassAndStructors(KernelServiceStubClient, IOUserClient)

IOReturn QvKernelDeviceTalvo::newUserClient(task_t owningTask, void* securityID, UInt32 type, IOUserClient** handler)
{
    if (!handler)
        return kIOReturnBadArgument;
    *handler = nullptr;
    if (mSetup.firmwareUpdateMode || (type != UCT_AUDIO && type != UCT_AUDIOSERVER))
        return kIOReturnBadArgument;
    // A terminated service stays in gServices but takes no new clients.
    if (isInactive())
        return kIOReturnNoDevice;
    auto* client = OSTypeAlloc(KernelServiceStubClient);
    if (!client)
        return kIOReturnNoMemory;
    if (!client->initWithTask(owningTask, securityID, type)) {
        client->release();
        return kIOReturnBadArgument;
    }
    // The client keeps a plain pointer to this service, so it needs a reference of its own; the
    // client's free() gives it back.
    retain();
    // The service and type are set before start() and before the caller gets the client, because
    // the client's methods use mService without a null check.
    client->mService = this;
    client->mType = type;
    platform::test::RequireStep(client->start(this), "the user client's start");
    std::lock_guard lock(gLock);
    ++mOpenClients;
    *handler = client;
    return kIOReturnSuccess;
}

std::vector<IOService*> gObjects; // services and children, one reference each
std::vector<QvKernelDeviceTalvo*> gServices;

QvKernelDeviceTalvo* At(int service)
{
    // Handles that are negative or too large give null, so the -1 of a failed PublishService can
    // be passed on: setters then do nothing and readers return zeros.
    return service >= 0 && size_t(service) < gServices.size() ? gServices[size_t(service)] : nullptr;
}

// What `read` reads of a service under the stub's lock; a value-initialised
// one when there is no such service.
template <class Read> auto ReadLocked(int service, Read read) -> decltype(read(std::declval<QvKernelDeviceTalvo&>()))
{
    std::lock_guard lock(gLock);
    QvKernelDeviceTalvo* s = At(service);
    // decltype only names the result type, so nothing is dereferenced when s is null. The result
    // is returned by value, so a log such as requests is copied while the lock is held.
    return s ? read(*s) : decltype(read(*s)){};
}

// The caller owns the returned array. Each string's local reference is dropped once the array has
// retained it.
OSArray* NameArray(const std::vector<const char*>& names)
{
    OSArray* array = OSArray::withCapacity(unsigned(names.size()));
    for (const char* name : names) {
        OSString* text = OSString::withCString(name);
        platform::test::RequireStep(array->setObject(text), "a channel name");
        text->release();
    }
    return array;
}

} // namespace

namespace kernelstub {

// The first service gets handle 0, the next 1, and so on.
int PublishService(const ServiceSetup& setup)
{
    auto* service = OSTypeAlloc(QvKernelDeviceTalvo);
    if (!service || !service->setUp(setup)) {
        OSSafeReleaseNULL(service);
        return -1;
    }
    // Registering comes last, so that a client matching the service finds its properties and state
    // block complete.
    service->registerService();
    // gObjects takes over the reference from the allocation; gServices only borrows the pointer.
    gObjects.push_back(service);
    gServices.push_back(service);
    return int(gServices.size() - 1);
}

// A test may end a service twice (unplugged, then all removed): the second
// terminate finds it ended.
static void End(IOService* service) { (void)service->terminate(); }

// The entry stays in gServices, so this handle still reads the service's logs and the other
// handles do not shift.
void TerminateService(int service)
{
    if (QvKernelDeviceTalvo* s = At(service))
        End(s);
}

void RemoveAllServices()
{
    // Newest first, so a child is ended before the parent it was attached to.
    for (auto it = gObjects.rbegin(); it != gObjects.rend(); ++it) {
        End(*it);
        (*it)->release();
    }
    gObjects.clear();
    // Numbering starts again at 0 after this, so a handle kept from before would name a later
    // service.
    gServices.clear();
}

void SetNumber(int service, const char* key, uint32_t value)
{
    if (QvKernelDeviceTalvo* s = At(service))
        platform::test::RequireStep(s->setProperty(key, value, 32), "a number property");
}

void SetText(int service, const char* key, const char* value)
{
    if (QvKernelDeviceTalvo* s = At(service))
        platform::test::RequireStep(s->setProperty(key, value), "a text property");
}

void AddChild(int service, const char* key1, uint32_t value1, const char* key2, uint32_t value2)
{
    QvKernelDeviceTalvo* parent = At(service);
    auto* child = new IOService;
    // The child is allocated before the handle is checked, so a bad handle must release it here.
    if (!parent || !child->init()) {
        child->release();
        return;
    }
    platform::test::RequireStep(child->setProperty(key1, value1, 32), "the child's first property");
    platform::test::RequireStep(child->setProperty(key2, value2, 32), "the child's second property");
    platform::test::RequireStep(child->attach(parent), "the child's attach");
    // Keeps the allocation's reference for RemoveAllServices to drop. Children go in gObjects only
    // and so never take a service handle.
    gObjects.push_back(child);
}

void SetSpecific(int service, const SpecificProperties& specific)
{
    QvKernelDeviceTalvo* s = At(service);
    if (!s)
        return;
    // Room for the four possible keys: configuration data, two name arrays and the firmware
    // version.
    OSDictionary* dictionary = OSDictionary::withCapacity(4);
    if (specific.configurationData) {
        OSData* data = OSData::withBytes(specific.configurationData, specific.configurationLength);
        platform::test::RequireStep(dictionary->setObject(kPropertyConfigurationData, data), "the configuration data");
        data->release();
    }
    // Pairs each key with a pointer to its list, which avoids copying the vectors into the
    // initializer list.
    for (const auto& [key, names] : {std::pair{"kInChannelNames", &specific.inputNames},
                                     std::pair{"kOutChannelNames", &specific.outputNames}}) {
        if (names->empty())
            continue;
        OSArray* array = NameArray(*names);
        platform::test::RequireStep(dictionary->setObject(key, array), "the channel names");
        array->release();
    }
    if (specific.lowBufferFirmware != 0) {
        OSNumber* number = OSNumber::withNumber(specific.lowBufferFirmware, 32);
        platform::test::RequireStep(dictionary->setObject("kLowBuffFWVersion", number), "the low-buffer firmware version");
        number->release();
    }
    // Replaces the whole dictionary: keys set by an earlier call and left out of this one are
    // gone. With nothing given, an empty dictionary is published.
    platform::test::RequireStep(s->setProperty(kPropertyJvSpecific, dictionary), "the specific properties");
    dictionary->release();
}

std::vector<uint32_t> Requests(int service)
{
    return ReadLocked(service, [](const QvKernelDeviceTalvo& s) { return s.mAnswers->requests; });
}

// The callback runs with gLock held, so no request is served halfway through a change. It must
// work on the reference it is given and not call the locking functions here, which would deadlock.
// With an unknown handle it is not called.
void ChangeAnswers(int service, const std::function<void(KernelRequestStub&)>& change)
{
    std::lock_guard lock(gLock);
    if (QvKernelDeviceTalvo* s = At(service))
        change(*s->mAnswers);
}

void FailRequest(int service, uint32_t code)
{
    ChangeAnswers(service, [code](KernelRequestStub& answers) { answers.fail(code); });
}

void FailCommand(int service, uint32_t command)
{
    ChangeAnswers(service, [command](KernelRequestStub& answers) { answers.failCommand(command); });
}

OSXDispatch LastRecord(int service, uint32_t code)
{
    std::lock_guard lock(gLock);
    QvKernelDeviceTalvo* s = At(service);
    if (!s)
        return {};
    // Uses find because indexing the map would insert an empty record for a code never sent. The
    // record found is the one the client sent, before the answer was written.
    auto found = s->mAnswers->lastSent.find(code);
    return found == s->mAnswers->lastSent.end() ? OSXDispatch{} : found->second;
}

uint64_t ClientIdentity(int service)
{
    return ReadLocked(service, [](const QvKernelDeviceTalvo& s) { return s.mAnswers->clientIdentity; });
}

uint32_t ConnectedProcess(int service)
{
    return ReadLocked(service, [](const QvKernelDeviceTalvo& s) { return s.mAnswers->connectedProcess; });
}

int OpenClients(int service)
{
    return ReadLocked(service, [](const QvKernelDeviceTalvo& s) { return s.mOpenClients; });
}

uint32_t HardwareFrames(int service)
{
    return ReadLocked(service, [](const QvKernelDeviceTalvo& s) { return s.mHardwareFrames; });
}

int Mappings(int service)
{
    QvKernelDeviceTalvo* s = At(service);
    return s ? s->mappings() : 0;
}

uint32_t NotificationPort(int service)
{
    return ReadLocked(service, [](const QvKernelDeviceTalvo& s) { return s.mPort; });
}

uint64_t NotificationReference(int service)
{
    return ReadLocked(service, [](const QvKernelDeviceTalvo& s) { return s.mReference; });
}

// A live pointer into the shared block, not a copy: writes through it are visible to clients that
// map it. It must not be used once the service has been freed.
DriverSM* StateBlock(int service)
{
    QvKernelDeviceTalvo* s = At(service);
    return s ? s->stateBlock() : nullptr;
}

void Announce(int service, uint32_t code, uint32_t value)
{
    if (QvKernelDeviceTalvo* s = At(service)) {
        // The record lives on this stack frame and is passed by address, so a receiver that needs
        // it after the message returns must copy it.
        JV_StateChange change = JV_StateChange::make(code, value, 0, 0);
        platform::test::RequireStep(s->messageClients(kStateChangeMessage, &change, sizeof change) == kIOReturnSuccess, "the state change's message");
    }
}

} // namespace kernelstub
