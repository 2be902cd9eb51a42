// The user side against the toy driver: discovery through matching
// notifications on a pumped run loop, a connection with its methods and
// memory, interest messages, removal, and a killed client task.
#include "platform/iokit/user/IOKitLib.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/iokit/tests/toy/ToyDriverControl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace test = platform::iokit::test;

// Collects what the callbacks report; they get its address as their refcon. Each entry in
// published and terminated carries one reference, which TearDown releases.
struct Seen {
    std::vector<io_service_t> published;
    std::vector<io_service_t> terminated;
    std::vector<uint32_t> messages;
    std::vector<uint32_t> codes;
    std::vector<std::pair<IOReturn, uint64_t>> completions;
};

// Drains an iterator (which arms its notification), keeping the services.
void Drain(io_iterator_t iterator, std::vector<io_service_t>& into)
{
    // Zero marks the end of the iterator. The reference that comes with each returned name passes
    // to the vector.
    while (io_service_t s = IOIteratorNext(iterator))
        into.push_back(s);
}

void Published(void* refcon, io_iterator_t iterator) { Drain(iterator, static_cast<Seen*>(refcon)->published); }
void Terminated(void* refcon, io_iterator_t iterator) { Drain(iterator, static_cast<Seen*>(refcon)->terminated); }

void Interest(void* refcon, io_service_t, uint32_t type, void* argument)
{
    auto* seen = static_cast<Seen*>(refcon);
    seen->messages.push_back(type);
    // Other message types are recorded by type alone, and a state message without a record adds no
    // code.
    if (type == toy::kStateMessage && argument) {
        uint32_t code;
        // The code sits in bytes 4 to 7 of the record. Copying it out makes no demand on the
        // argument's alignment.
        std::memcpy(&code, static_cast<uint8_t*>(argument) + 4, 4);
        seen->codes.push_back(code);
    }
}

void Completed(void* refcon, IOReturn result, void** args, uint32_t numArgs)
{
    // The value travels in the pointer itself and is not dereferenced. A completion without
    // arguments records all ones, which cannot be mistaken for the expected 512.
    static_cast<Seen*>(refcon)->completions.push_back({result, numArgs ? uint64_t(uintptr_t(args[0])) : ~0ull});
}

void Pump()
{
    // A zero timeout handles what is ready and returns without waiting. Callbacks therefore run
    // only where a test pumps, which lets it check that nothing arrived earlier.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
}

class UserClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both counts are taken before the toy driver is installed, so TearDown can compare them
        // only after Uninstall.
        mObjects = toy::LiveObjects();
        mNames = test::LiveNames();
        toy::Install();
        mPort = IONotificationPortCreate(kIOMasterPortDefault);
        // Uses the default mode of the current run loop, the one Pump runs.
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(mPort), kCFRunLoopDefaultMode);
        // The call consumes the matching dictionary, so there is nothing to release here.
        ASSERT_EQ(IOServiceAddMatchingNotification(mPort, kIOPublishNotification, IOServiceMatching("ToyDriver"),
                                                   &Published, &mSeen, &mPublish),
                  kIOReturnSuccess);
        ASSERT_EQ(IOServiceAddMatchingNotification(mPort, kIOTerminatedNotification, IOServiceMatching("ToyDriver"),
                                                   &Terminated, &mSeen, &mTerminate),
                  kIOReturnSuccess);
        Drain(mPublish, mSeen.published); // nothing yet; arms the notifications
        Drain(mTerminate, mSeen.terminated);
    }
    void TearDown() override
    {
        // Unplugging and then pumping delivers the termination while the port still exists, so the
        // names it brings land in mSeen and are released below.
        toy::Unplug();
        Pump();
        for (io_service_t s : mSeen.published) {
            EXPECT_EQ(IOObjectRelease(s), kIOReturnSuccess);
        }
        for (io_service_t s : mSeen.terminated) {
            EXPECT_EQ(IOObjectRelease(s), kIOReturnSuccess);
        }
        EXPECT_EQ(IOObjectRelease(mPublish), kIOReturnSuccess);
        EXPECT_EQ(IOObjectRelease(mTerminate), kIOReturnSuccess);
        // The source belongs to the port, so it leaves the run loop before the port is destroyed.
        CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(mPort),
                              kCFRunLoopDefaultMode);
        IONotificationPortDestroy(mPort);
        toy::Uninstall();
        EXPECT_EQ(test::LiveNames(), mNames);
        EXPECT_EQ(toy::LiveObjects(), mObjects); // no OSObject leaked
    }
    // Plugs the provider and returns the driver's service as published.
    io_service_t Discover()
    {
        toy::Plug();
        EXPECT_TRUE(toy::DriverRunning());
        EXPECT_TRUE(mSeen.published.empty()); // never inside the kernel's call
        Pump();
        EXPECT_EQ(mSeen.published.size(), 1u);
        // The reference stays with mSeen.published, so callers must not release the returned
        // service. Zero means that nothing was published.
        return mSeen.published.empty() ? 0 : mSeen.published.back();
    }

    long mObjects = 0;
    size_t mNames = 0;
    IONotificationPortRef mPort = nullptr;
    io_iterator_t mPublish = 0, mTerminate = 0;
    // Its address is handed to the notifications as refcon, so it must stay in place until they
    // are released in TearDown.
    Seen mSeen;
};

TEST_F(UserClientTest, ClientFindsOpensCallsMapsHearsAndSeesTheDriverGo)
{
    io_service_t service = Discover();
    ASSERT_NE(service, 0u);
    EXPECT_TRUE(IOObjectConformsTo(service, "ToyDriver"));

    CFMutableDictionaryRef props = nullptr;
    ASSERT_EQ(IORegistryEntryCreateCFProperties(service, &props, kCFAllocatorDefault, 0), kIOReturnSuccess);
    // The string is borrowed from props, so it is copied into text before props is released.
    auto uid = static_cast<CFStringRef>(CFDictionaryGetValue(props, CFSTR("deviceUID")));
    ASSERT_NE(uid, nullptr);
    char text[32] = {};
    EXPECT_TRUE(CFStringGetCString(uid, text, sizeof text, kCFStringEncodingUTF8));
    EXPECT_STREQ(text, "Toy-1");
    CFRelease(props);

    io_object_t interest = 0;
    ASSERT_EQ(IOServiceAddInterestNotification(mPort, service, kIOGeneralInterest, &Interest, &mSeen, &interest),
              kIOReturnSuccess);
    io_connect_t connect = 0;
    ASSERT_EQ(IOServiceOpen(service, 0, 0, &connect), kIOReturnSuccess);

    // Structure and scalar methods with their argument checks.
    char in[9] = "abcdefgh", out[9] = {};
    // Goes in as the capacity of out. The ninth byte of out is not offered and stays zero, which
    // ends the string compared below.
    size_t outSize = 8;
    EXPECT_EQ(IOConnectCallStructMethod(connect, 0, in, 8, out, &outSize), kIOReturnSuccess);
    EXPECT_STREQ(out, "hgfedcba");
    // The size is both input and output, so it is set again before the next call.
    outSize = 8;
    // One byte short of the 8 accepted above, so the call is refused.
    EXPECT_EQ(IOConnectCallStructMethod(connect, 0, in, 7, out, &outSize), kIOReturnBadArgument);
    uint64_t value = 21, doubled = 0;
    uint32_t outCount = 1;
    EXPECT_EQ(IOConnectCallScalarMethod(connect, 1, &value, 1, &doubled, &outCount), kIOReturnSuccess);
    EXPECT_EQ(doubled, 42u);
    uint64_t two[2] = {1, 2};
    // Method 1 takes a single scalar, so two inputs are refused.
    EXPECT_EQ(IOConnectCallScalarMethod(connect, 1, two, 2, &doubled, &outCount), kIOReturnBadArgument);
    // An unknown selector gets a different error from a bad argument count.
    EXPECT_EQ(IOConnectCallScalarMethod(connect, 9, &value, 1, &doubled, &outCount), kIOReturnUnsupported);

    // An asynchronous method completes from another thread; the callback
    // runs when the run loop is pumped.
    uint64_t reference[kOSAsyncRef64Count] = {};
    // The callback and its refcon travel as integers in the reference array. The reply brings them
    // back, and the run loop source uses them to make the call.
    reference[kIOAsyncCalloutFuncIndex] = uint64_t(uintptr_t(&Completed));
    reference[kIOAsyncCalloutRefconIndex] = uint64_t(uintptr_t(&mSeen));
    uint32_t none = 0;
    ASSERT_EQ(IOConnectCallAsyncScalarMethod(connect, 2, IONotificationPortGetMachPort(mPort), reference,
                                             kIOAsyncCalloutCount, &value, 1, nullptr, &none),
              kIOReturnSuccess);
    // Joining first means the completion has already been sent when the next check finds the list
    // empty, so only the pump can deliver it.
    std::thread([] { EXPECT_TRUE(toy::CompleteAsync(512)); }).join();
    EXPECT_TRUE(mSeen.completions.empty());
    Pump();
    ASSERT_EQ(mSeen.completions.size(), 1u);
    EXPECT_EQ(mSeen.completions[0], (std::pair<IOReturn, uint64_t>{kIOReturnSuccess, 512}));

    // The mapped block shows the driver's bytes; its size is reported.
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory(connect, toy::kMemoryType, 0, &address, &size, kIOMapAnywhere), kIOReturnSuccess);
    EXPECT_EQ(size, toy::kMemorySize);
    EXPECT_STREQ(reinterpret_cast<const char*>(uintptr_t(address)), toy::kGreeting);
    // An unknown memory type fails and must leave address alone, because the unmap below still
    // uses it.
    EXPECT_EQ(IOConnectMapMemory(connect, 9, 0, &address, &size, kIOMapAnywhere), kIOReturnNoMemory);
    EXPECT_EQ(IOConnectUnmapMemory(connect, toy::kMemoryType, 0, address), kIOReturnSuccess);
    // The mapping is already gone, so the same address is refused the second time.
    EXPECT_EQ(IOConnectUnmapMemory(connect, toy::kMemoryType, 0, address), kIOReturnBadArgument);

    // A messageClients record arrives through the interest notification.
    toy::Announce(3);
    EXPECT_TRUE(mSeen.codes.empty());
    Pump();
    EXPECT_EQ(mSeen.codes, (std::vector<uint32_t>{3}));

    // The provider goes: terminated interest message and terminate notification.
    toy::Unplug();
    EXPECT_FALSE(toy::DriverRunning());
    Pump();
    // Earlier entries include the state message from the announcement, so only the last one is
    // checked.
    EXPECT_EQ(mSeen.messages.back(), kIOMessageServiceIsTerminated);
    ASSERT_EQ(mSeen.terminated.size(), 1u);
    // The notification brought its own reference to the same driver, and TearDown releases both.
    EXPECT_TRUE(IOObjectIsEqualTo(mSeen.terminated[0], service));
    // The connection outlives the driver's termination and still answers; it ends with
    // IOServiceClose below.
    EXPECT_EQ(IOConnectCallScalarMethod(connect, 1, &value, 1, &doubled, &outCount), kIOReturnSuccess);

    // Read just before the close, so the check shows that this close reaches the client once and
    // that the termination did not stand in for it.
    int closes = toy::ClientCloses();
    EXPECT_EQ(IOServiceClose(connect), kIOReturnSuccess);
    EXPECT_EQ(toy::ClientCloses(), closes + 1);
    EXPECT_EQ(IOObjectRelease(interest), kIOReturnSuccess);
}

TEST_F(UserClientTest, RegistryWalksAndTypedProperties)
{
    io_service_t driver = Discover();
    io_registry_entry_t provider = 0;
    ASSERT_EQ(IORegistryEntryGetParentEntry(driver, kIOServicePlane, &provider), kIOReturnSuccess);
    EXPECT_TRUE(IOObjectConformsTo(provider, "ToyProvider"));
    io_name_t name;
    ASSERT_EQ(IORegistryEntryGetName(provider, name), kIOReturnSuccess);
    EXPECT_STREQ(name, "ToyProvider");

    io_iterator_t children = 0;
    ASSERT_EQ(IORegistryEntryGetChildIterator(provider, kIOServicePlane, &children), kIOReturnSuccess);
    io_object_t child = IOIteratorNext(children);
    EXPECT_EQ(child, driver); // the same name for the same object
    EXPECT_EQ(IOIteratorNext(children), 0u);
    IOIteratorReset(children);
    // Each step hands out a further reference even when the name is the same, so child and again
    // are both released at the end.
    io_object_t again = IOIteratorNext(children);
    EXPECT_EQ(again, driver);

    auto number = static_cast<CFNumberRef>(IORegistryEntryCreateCFProperty(provider, CFSTR("idProduct"), nullptr, 0));
    ASSERT_NE(number, nullptr);
    // The CF number reports the property's 16-bit width. Reading it as 32 bits converts it, and
    // 0x6000 (24576) fits in a signed 16-bit value.
    EXPECT_EQ(CFNumberGetType(number), kCFNumberSInt16Type);
    SInt32 product = 0;
    EXPECT_TRUE(CFNumberGetValue(number, kCFNumberSInt32Type, &product));
    EXPECT_EQ(product, 0x6000);
    CFRelease(number);
    CFTypeRef present = IORegistryEntryCreateCFProperty(provider, CFSTR("Present"), nullptr, 0);
    // Booleans are shared constants, so comparing the pointer is enough. The release still pairs
    // with the Create call.
    EXPECT_EQ(present, kCFBooleanTrue);
    CFRelease(present);
    EXPECT_EQ(IORegistryEntryCreateCFProperty(provider, CFSTR("Missing"), nullptr, 0), nullptr);
    EXPECT_EQ(IORegistryEntrySetCFProperty(provider, CFSTR("Missing"), kCFBooleanTrue), kIOReturnUnsupported);

    // The driver is absent from this list because its reference belongs to mSeen.
    for (io_object_t o : {child, again, children, provider}) {
        EXPECT_EQ(IOObjectRelease(o), kIOReturnSuccess);
    }
}

TEST_F(UserClientTest, KilledTaskGetsClientDiedAndLosesItsConnection)
{
    io_service_t service = Discover();
    task_t task = test::CreateTask("client");
    io_connect_t connect = 0;
    // Opening for the task's port ties the connection to that task, so killing the task takes it
    // away.
    ASSERT_EQ(IOServiceOpen(service, test::TaskPort(task), 0, &connect), kIOReturnSuccess);
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    // Left mapped on purpose, so the task dies with both a connection and a mapping outstanding.
    ASSERT_EQ(IOConnectMapMemory(connect, toy::kMemoryType, test::TaskPort(task), &address, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    // The counters run on across tests, so only the increase is compared.
    int deaths = toy::ClientDeaths(), closes = toy::ClientCloses();
    test::KillTask(task);
    EXPECT_EQ(toy::ClientDeaths(), deaths + 1);
    EXPECT_EQ(toy::ClientCloses(), closes + 1); // the default clientDied closes
    EXPECT_EQ(IOServiceClose(connect), kIOReturnBadArgument); // the name is gone
    test::ReleaseTask(task);
}

TEST_F(UserClientTest, MessagesWaitOnThePortUntilDelivered)
{
    // Without a run loop a test delivers the port's messages itself.
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(mPort), kCFRunLoopDefaultMode);
    toy::Plug();
    EXPECT_EQ(test::PendingMessages(mPort), 1u);
    // Delivering runs Published here, and its drain arms the notification again.
    EXPECT_EQ(test::DeliverPending(mPort), 1u);
    EXPECT_EQ(mSeen.published.size(), 1u);
    // A second provider's driver is reported only after the drain re-armed.
    CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(mPort), kCFRunLoopDefaultMode);
    io_iterator_t existing = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("ToyDriver"), &existing),
              kIOReturnSuccess);
    io_service_t found = IOIteratorNext(existing);
    EXPECT_EQ(found, mSeen.published[0]); // one name per object
    EXPECT_EQ(IOIteratorNext(existing), 0u);
    // The lookup gave a second reference to the published name; the first stays in mSeen for
    // TearDown.
    EXPECT_EQ(IOObjectRelease(found), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(existing), kIOReturnSuccess);
}

} // namespace

namespace {

// The refcon is a plain vector here and not a Seen, and the message argument is ignored.
void PowerMessage(void* refcon, io_service_t, uint32_t type, void*)
{
    static_cast<std::vector<uint32_t>*>(refcon)->push_back(type);
}

TEST(SystemPower, ApplicationsHearSleepAndWake)
{
    size_t names = test::LiveNames();
    std::vector<uint32_t> seen;
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    // Creates the port and the notifier as well as the returned connection, so the test has three
    // things to undo: deregister, close and destroy.
    io_connect_t root = IORegisterForSystemPower(&seen, &port, &PowerMessage, &notifier);
    ASSERT_NE(root, 0u);
    test::SystemSleep();
    test::SystemWake();
    EXPECT_TRUE(seen.empty()); // queued until delivered
    // One message for going to sleep and two for waking up.
    EXPECT_EQ(test::DeliverPending(port), 3u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{kIOMessageSystemWillSleep, kIOMessageSystemWillPowerOn,
                                           kIOMessageSystemHasPoweredOn}));
    EXPECT_EQ(IODeregisterForSystemPower(&notifier), kIOReturnSuccess);
    EXPECT_EQ(IOServiceClose(root), kIOReturnSuccess);
    IONotificationPortDestroy(port);
    EXPECT_EQ(test::LiveNames(), names);
}

} // namespace

namespace {

// A dispatch queue whose work waits until the test runs it.
struct HeldQueue : dispatch_queue_s {
    std::vector<std::pair<void*, dispatch_function_t>> work;
    // Stores the call without running it, so a test can look at what is queued.
    void async(void* context, dispatch_function_t function) override { work.push_back({context, function}); }
    size_t RunAll()
    {
        // Taking the list out first means that work queued by a running function waits for the
        // next RunAll and cannot disturb this loop.
        auto held = std::move(work);
        // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
        work.clear();
        for (auto& [context, function] : held)
            function(context);
        return held.size();
    }
};

TEST(NotificationQueue, MessagesGoToTheDispatchQueueOnePerMessageInOrder)
{
    size_t names = test::LiveNames();
    std::vector<uint32_t> seen;
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    io_connect_t root = IORegisterForSystemPower(&seen, &port, &PowerMessage, &notifier);
    ASSERT_NE(root, 0u);
    test::SystemSleep(); // waiting on the port before the queue is set
    HeldQueue queue;
    // Setting the queue also hands over the message that was already waiting. That one and the two
    // from waking make up the three held items.
    IONotificationPortSetDispatchQueue(port, &queue);
    test::SystemWake();
    EXPECT_EQ(queue.work.size(), 3u);
    EXPECT_TRUE(seen.empty()) << "nothing runs before the queue runs it";
    EXPECT_EQ(queue.RunAll(), 3u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{kIOMessageSystemWillSleep, kIOMessageSystemWillPowerOn,
                                           kIOMessageSystemHasPoweredOn}));
    // A destroyed port drops what its queue still holds.
    test::SystemSleep();
    EXPECT_EQ(IODeregisterForSystemPower(&notifier), kIOReturnSuccess);
    EXPECT_EQ(IOServiceClose(root), kIOReturnSuccess);
    IONotificationPortDestroy(port);
    // The held item still runs and is counted, but it finds its port gone and calls nothing, so
    // seen stays at three.
    EXPECT_EQ(queue.RunAll(), 1u);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(test::LiveNames(), names);
}

} // namespace

namespace {

// A port's reference kept past its destruction (a delivery asked for late,
// a device holding its manager's port) names nothing: every entry taking
// it answers as for no port, without reading the destroyed port.
TEST(NotificationPort, ADestroyedPortsReferenceNamesNothing)
{
    const size_t names = test::LiveNames();
    std::vector<uint32_t> seen;
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    io_connect_t root = IORegisterForSystemPower(&seen, &port, &PowerMessage, &notifier);
    ASSERT_NE(root, 0u);
    test::SystemSleep(); // a message waiting on the port
    EXPECT_EQ(IODeregisterForSystemPower(&notifier), kIOReturnSuccess);
    EXPECT_EQ(IOServiceClose(root), kIOReturnSuccess);
    // The sleep message is still undelivered, so it has to go with the port; the name count at the
    // end would show one left behind.
    IONotificationPortDestroy(port);

    // The delivery and the count both report zero, as they would for a port with nothing queued.
    EXPECT_EQ(test::DeliverPending(port), 0u);
    EXPECT_EQ(test::PendingMessages(port), 0u);
    EXPECT_EQ(IONotificationPortGetMachPort(port), 0u);
    EXPECT_EQ(IONotificationPortGetRunLoopSource(port), nullptr);
    // This call and the next return nothing, so the check is that they come back and leave the
    // name count as it was.
    IONotificationPortSetDispatchQueue(port, nullptr);
    IONotificationPortDestroy(port);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(test::LiveNames(), names);
}

} // namespace
