// The toy driver: a provider class, a driver matched to it from a
// personality, and a user client with structure, scalar and asynchronous
// methods and one memory block.
#include "platform/iokit/kernel/IOLib.h"
#include "platform/iokit/kernel/IOUserClient.h"
#include "platform/iokit/tests/toy/ToyDriverControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// These totals only grow, so a test reads one before its action and compares afterwards.
std::atomic<int> gCloses{0};
std::atomic<int> gDeaths{0};
IOService* gProvider = nullptr;

class ToyProvider : public IOService {
    OSDeclareDefaultStructors(ToyProvider)
};
OSDefineMetaClassAndStructors(ToyProvider, IOService)

class ToyDriver;
// Guards gDriver and gClient. Neither slot owns a reference, so a caller that wants to use the
// object takes one through Grab.
std::mutex gDriverLock;
ToyDriver* gDriver = nullptr;

class ToyUserClient : public IOUserClient {
    OSDeclareDefaultStructors(ToyUserClient)
public:
    // Copies the input backwards, so bytes 1 2 3 4 5 6 7 8 come out as 8 7 6 5 4 3 2 1. The loop
    // is bounded by the input size alone, so the output must be at least as long; the dispatch
    // table asks for 8 bytes on both sides. The two buffers must not overlap, because early writes
    // would change bytes still to be read.
    static IOReturn Reverse(OSObject*, void*, IOExternalMethodArguments* a)
    {
        auto* in = static_cast<const uint8_t*>(a->structureInput);
        auto* out = static_cast<uint8_t*>(a->structureOutput);
        for (UInt32 i = 0; i < a->structureInputSize; ++i)
            out[i] = in[a->structureInputSize - 1 - i];
        return kIOReturnSuccess;
    }
    static IOReturn Twice(OSObject*, void*, IOExternalMethodArguments* a)
    {
        a->scalarOutput[0] = a->scalarInput[0] * 2;
        return kIOReturnSuccess;
    }
    static IOReturn StartAsync(OSObject* target, void*, IOExternalMethodArguments* a)
    {
        auto* self = static_cast<ToyUserClient*>(target);
        std::lock_guard lock(self->mAsyncLock);
        // There is room for one saved reference, so a second call gets kIOReturnBusy until
        // complete() has run for the first.
        if (self->mPending)
            return kIOReturnBusy;
        // The reference array lives in the caller's frame and is gone once the call returns, so
        // its contents are kept here for the later completion.
        std::memcpy(self->mAsyncRef, a->asyncReference, sizeof(OSAsyncReference64));
        self->mPending = true;
        return kIOReturnSuccess;
    }
    IOReturn externalMethod(UInt32 selector, IOExternalMethodArguments* a, IOExternalMethodDispatch* d = nullptr,
                            OSObject* target = nullptr, void* ref = nullptr) override
    {
        // The index is the selector, so the order of the rows is part of the interface. The
        // numbers after the function are scalar inputs, structure input bytes, scalar outputs and
        // structure output bytes. StartAsync demands one scalar although its handler does not read
        // it.
        static IOExternalMethodDispatch table[] = {
            {&ToyUserClient::Reverse, 0, 8, 0, 8},
            {&ToyUserClient::Twice, 1, 0, 1, 0},
            {&ToyUserClient::StartAsync, 1, 0, 0, 0},
        };
        // Selectors from 3 up have no row here and go to the base class with whatever dispatch the
        // caller gave.
        if (selector < 3)
            return IOUserClient::externalMethod(selector, a, &table[selector], target, ref);
        return IOUserClient::externalMethod(selector, a, d, target, ref);
    }
    bool start(IOService* provider) override;
    IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options, IOMemoryDescriptor** memory) override;
    IOReturn clientClose() override
    {
        ++gCloses;
        EXPECT_TRUE(terminate());
        return kIOReturnSuccess;
    }
    IOReturn clientDied() override
    {
        ++gDeaths;
        return IOUserClient::clientDied();
    }
    void free() override;
    // Ends the call saved by StartAsync and sends `bytes` as its single result. The pending flag
    // is cleared before sending, so one start gives at most one completion, and a new call is
    // possible even when sending fails.
    bool complete(uint64_t bytes)
    {
        std::lock_guard lock(mAsyncLock);
        if (!mPending)
            return false;
        mPending = false;
        io_user_reference_t args[1] = {bytes};
        return sendAsyncResult64(mAsyncRef, kIOReturnSuccess, args, 1) == kIOReturnSuccess;
    }

    ToyDriver* mDriver = nullptr; // retained
    std::mutex mAsyncLock;
    OSAsyncReference64 mAsyncRef = {};
    bool mPending = false;
};
OSDefineMetaClassAndStructors(ToyUserClient, IOUserClient)

class ToyDriver : public IOService {
    OSDeclareDefaultStructors(ToyDriver)
public:
    bool start(IOService* provider) override
    {
        if (!IOService::start(provider) || !provider->open(this, kIOServiceSeize))
            return false;
        mMemory = IOBufferMemoryDescriptor::withOptions(kIODirectionInOut, toy::kMemorySize, PAGE_SIZE);
        if (!mMemory) {
            // The provider was opened above, so a failed start has to close it again before giving
            // up.
            provider->close(this);
            return false;
        }
        // The greeting takes 22 bytes with its terminator, well within the 30480 of the block.
        std::strcpy(static_cast<char*>(mMemory->getBytesNoCopy()), toy::kGreeting);
        EXPECT_TRUE(setProperty("deviceUID", "Toy-1"));
        {
            std::lock_guard lock(gDriverLock);
            gDriver = this;
        }
        // Registration makes the driver visible to clients, so the memory, the property and
        // gDriver are all set before it.
        registerService();
        return true;
    }
    void stop(IOService* provider) override
    {
        {
            // Clearing the slot first makes DriverRunning false and Announce do nothing while the
            // rest of the stop goes on.
            std::lock_guard lock(gDriverLock);
            gDriver = nullptr;
        }
        if (provider->isOpen(this))
            provider->close(this);
        IOService::stop(provider);
    }
    void free() override
    {
        OSSafeReleaseNULL(mMemory);
        IOService::free();
    }
    IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, OSDictionary*,
                           IOUserClient** handler) override
    {
        if (!handler)
            return kIOReturnBadArgument;
        *handler = nullptr;
        if (isInactive())
            return kIOReturnNoDevice;
        auto* client = OSTypeAlloc(ToyUserClient);
        if (!client)
            return kIOReturnNoMemory;
        // A client that refuses its init still holds the creation reference, which is dropped
        // here.
        if (!client->initWithTask(owningTask, securityID, type)) {
            client->release();
            return kIOReturnBadArgument;
        }
        client->start(this); // not attached, as a service may do
        *handler = client;
        return kIOReturnSuccess;
    }

    IOBufferMemoryDescriptor* mMemory = nullptr;
};
OSDefineMetaClassAndStructors(ToyDriver, IOService)

ToyUserClient* gClient = nullptr; // the newest client, for async completion

bool ToyUserClient::start(IOService* provider)
{
    if (!IOUserClient::start(provider))
        return false;
    mDriver = OSDynamicCast(ToyDriver, provider);
    if (!mDriver)
        return false;
    // This reference keeps the driver, and with it mMemory, valid for clientMemoryForType until
    // the client is freed.
    mDriver->retain();
    std::lock_guard lock(gDriverLock);
    gClient = this;
    return true;
}

IOReturn ToyUserClient::clientMemoryForType(UInt32 type, IOOptionBits*, IOMemoryDescriptor** memory)
{
    *memory = nullptr;
    if (type != toy::kMemoryType || !mDriver || !mDriver->mMemory)
        return kIOReturnNoMemory;
    mDriver->mMemory->retain(); // the caller releases it
    *memory = mDriver->mMemory;
    return kIOReturnSuccess;
}

void ToyUserClient::free()
{
    {
        std::lock_guard lock(gDriverLock);
        // A newer client may have taken the slot since, and its entry must survive the end of this
        // one.
        if (gClient == this)
            gClient = nullptr;
    }
    OSSafeReleaseNULL(mDriver);
    IOUserClient::free();
}

// The object in `slot`, retained for the caller, or null.
template <class T> T* Grab(T* const& slot)
{
    // Reading the slot and retaining the object form one step under the lock, so stop cannot clear
    // gDriver between the two.
    std::lock_guard lock(gDriverLock);
    if (slot)
        slot->retain();
    return slot;
}

OSDictionary* Personality()
{
    OSDictionary* p = OSDictionary::withCapacity(4);
    OSString* cls = OSString::withCString("ToyDriver");
    OSString* provider = OSString::withCString("ToyProvider");
    EXPECT_TRUE(p->setObject(kIOClassKey, cls));
    EXPECT_TRUE(p->setObject(kIOProviderClassKey, provider));
    // The dictionary holds its own references to both strings, so the creation references are
    // given back.
    cls->release();
    provider->release();
    return p;
}

} // namespace

namespace toy {

void Install()
{
    OSDictionary* p = Personality();
    platform::iokit::AddPersonality(p);
    p->release();
}

void Uninstall()
{
    // The name must equal the class string that Personality puts into the dictionary.
    platform::iokit::RemovePersonalities("ToyDriver");
}

void Plug()
{
    // The slot keeps the creation reference until Unplug, so each Plug needs an Unplug before the
    // next one.
    gProvider = OSTypeAlloc(ToyProvider);
    EXPECT_TRUE(gProvider->init());
    // Properties are set before registerService, because matching may look at them as soon as the
    // provider is registered.
    EXPECT_TRUE(gProvider->setProperty("idProduct", 0x6000, 16));
    EXPECT_TRUE(gProvider->setProperty("Present", true));
    gProvider->registerService();
}

void Unplug()
{
    if (!gProvider)
        return;
    EXPECT_TRUE(gProvider->terminate());
    OSSafeReleaseNULL(gProvider);
}

bool DriverRunning()
{
    std::lock_guard lock(gDriverLock);
    return gDriver != nullptr;
}

void Announce(uint32_t code)
{
    ToyDriver* d = Grab(gDriver);
    if (!d)
        return;
    // Bytes 0 to 3 hold the length 36 and bytes 4 to 7 the code, both in host byte order; the
    // remaining 28 stay zero.
    uint8_t record[36] = {};
    uint32_t size = 36;
    std::memcpy(record, &size, 4);
    std::memcpy(record + 4, &code, 4);
    EXPECT_EQ(d->messageClients(kStateMessage, record, sizeof record), kIOReturnSuccess);
    d->release();
}

bool CompleteAsync(uint64_t bytes)
{
    ToyUserClient* c = Grab(gClient);
    if (!c)
        return false;
    bool ok = c->complete(bytes);
    c->release();
    return ok;
}

int ClientCloses() { return gCloses; }
int ClientDeaths() { return gDeaths; }
long LiveObjects() { return platform::iokit::LiveObjects(); }

} // namespace toy
