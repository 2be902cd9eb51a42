// The server driver's IOKit wrappers against the kernel service stub, for what
// the real kernel driver cannot be made to do: requests refused on demand,
// user-client types it does not open, maps of the wrong size, locked or
// unreadable registry entries, registry shapes for the look-ups and the
// iterators. The wrapper on the real driver is tested on the full-stack rig
// (OnTheDriverTest.cpp).
#include "drivers/audioserver/IOKit/JvASPlugInIOKit.h"
#include "drivers/common/testing/KernelServiceStub.h"

#include "drivers/common/SharedRecords.h"
#include "platform/coreaudio/AudioHardwareBase.h"
#include "platform/coreaudio/CAException.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Every test starts without stub services and checks at the end that the
// wrappers gave back every IOKit name they held.
class IOKitObjectTest : public ::testing::Test {
protected:
    // LiveNames is read before the test body publishes or wraps anything, so TearDown compares
    // against this baseline instead of expecting zero.
    void SetUp() override { mNamesBefore = platform::iokit::test::LiveNames(); }
    void TearDown() override
    {
        // The stubs go before the count is taken, so that what remains is what the test and its
        // wrappers still hold. Wrappers local to a test body are already destroyed by now, so a
        // reference too many shows up as a higher count.
        kernelstub::RemoveAllServices();
        EXPECT_EQ(platform::iokit::test::LiveNames(), mNamesBefore);
    }

    // The published services of the driver's class, in registry order, each
    // with a reference for the caller.
    static std::vector<io_object_t> Services()
    {
        std::vector<io_object_t> services;
        // The iterator's constructor consumes the matching dictionary, so nothing is released
        // here. The iterator itself goes at the end of the function, while the collected services
        // live on through the references that Next handed out.
        JvASPlugInIOKitIterator iterator(IOServiceMatching(kDriverServiceClass));
        while (io_object_t service = iterator.Next())
            services.push_back(service);
        return services;
    }
    static io_object_t OnlyService()
    {
        // Usable only with exactly one service published: with none or several the answer is null.
        // The reference passes to the caller, which in most tests hands it straight to a wrapper.
        auto services = Services();
        return services.size() == 1 ? services[0] : IO_OBJECT_NULL;
    }

    size_t mNamesBefore = 0;
};

TEST_F(IOKitObjectTest, ConnectionOpensCallsAndCloses)
{
    kernelstub::ServiceSetup setup;
    setup.hardwareSlot = 3;
    int stub = kernelstub::PublishService(setup);
    // Only this request is refused, so the other calls on the same connection still show the
    // normal path.
    kernelstub::FailRequest(stub, Req_getDriverClientID);
    JvASPlugInIOKitObject device(OnlyService());
    ASSERT_TRUE(device.IsValid());
    EXPECT_TRUE(device.ConformsTo(kDriverServiceClass));

    device.OpenConnection(UCT_AUDIOSERVER);
    device.OpenConnection(UCT_AUDIOSERVER); // already open: nothing happens
    EXPECT_TRUE(device.IsConnectionOpen());
    // One client after two opens: a second kernel connection would have replaced the handle of the
    // first, which could then no longer be closed.
    EXPECT_EQ(kernelstub::OpenClients(stub), 1);

    OSXDispatch record{};
    EXPECT_TRUE(device.CallDriver(Reg_GetUSBversion, record));
    EXPECT_EQ(record.body.words[0], kDriverVersionWord); // the reply arrives in place
    // The record still carries the previous exchange. CallDetach puts its own request code in, as
    // the next line checks, so a caller need not prepare iReq.
    EXPECT_TRUE(device.CallDetach(record));
    EXPECT_EQ(record.iReq, uint32_t(Req_DetachClient));
    EXPECT_FALSE(device.CallDriver(Req_getDriverClientID, record)); // the kernel's refusal

    // The scalar input, 256, is what the stub records as its frame count, and the scalar output is
    // the hardware slot 3 chosen in the setup. Both directions of CallMethod are thus checked with
    // values that cannot be confused.
    uint64_t in = 256, out = 0;
    uint32_t outCount = 1;
    EXPECT_EQ(device.CallMethod(kAudioServerMethodStartHardware, &in, 1, nullptr, 0, &out, &outCount, nullptr,
                                nullptr),
              KERN_SUCCESS);
    EXPECT_EQ(out, 3u);
    EXPECT_EQ(kernelstub::HardwareFrames(stub), 256u);
    // This code differs from the kAudioHardwareNotRunningError that the wrapper answers without a
    // usable connection, so it shows that the trap got past the wrapper's own check.
    EXPECT_EQ(device.CallTrap(0), kIOReturnUnsupported);
    // The refused request is in the list too, so its false result came from the stub and not from
    // the wrapper. CallMethod and CallTrap leave no entry, since they do not go through the
    // request record.
    EXPECT_EQ(kernelstub::Requests(stub),
              (std::vector<uint32_t>{Reg_GetUSBversion, Req_DetachClient, Req_getDriverClientID}));

    device.CloseConnection();
    EXPECT_FALSE(device.IsConnectionOpen());
    EXPECT_EQ(kernelstub::OpenClients(stub), 0);
}

TEST_F(IOKitObjectTest, CallsWithoutConnectionOrLiveServiceAreRefused)
{
    kernelstub::PublishService();
    // Each case breaks one condition only: the first has a live service but no connection, the
    // second an open connection on a service marked dead. Either alone must be enough to stop a
    // call.
    struct Case {
        const char* name;
        bool open;
        bool terminated;
    } cases[] = {{"not open", false, false}, {"service dead", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new wrapper for each case, because the terminated mark belongs to the wrapper and not
        // to the service. The single stub published above serves both.
        JvASPlugInIOKitObject device(OnlyService());
        if (c.open)
            device.OpenConnection(UCT_AUDIOSERVER);
        if (c.terminated)
            device.ServiceWasTerminated();

        OSXDispatch record;
        // A non-zero pattern, so that a wrapper which cleared the record or wrote a reply into it
        // would be noticed.
        std::memset(&record, 0xA5, sizeof record);
        OSXDispatch before = record;
        EXPECT_FALSE(device.CallDriver(Req_ConnectClient, record));
        // The request code is stored even when the call is refused, but nothing else in the record
        // changes. A caller must therefore go by the return value and not take iReq as a sign that
        // the request was sent.
        EXPECT_EQ(record.iReq, uint32_t(Req_ConnectClient));
        // The comparison starts at iValue and covers the record's size less iReq. This holds only
        // while iReq is the first member and iValue follows it without padding; a change to the
        // record's layout must keep that or adapt this line.
        EXPECT_EQ(std::memcmp(&record.iValue, &before.iValue, sizeof record - sizeof record.iReq), 0);
        EXPECT_EQ(device.CallMethod(kAudioServerMethodStartHardware, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                    nullptr),
                  kAudioHardwareNotRunningError);
        EXPECT_EQ(device.CallTrap(0), kAudioHardwareNotRunningError);
    }
}

TEST_F(IOKitObjectTest, OpenConnectionFailuresAndNoOps)
{
    JvASPlugInIOKitObject empty;
    EXPECT_NO_THROW(empty.OpenConnection(UCT_AUDIOSERVER)); // no service: nothing happens
    EXPECT_FALSE(empty.IsConnectionOpen());

    int stub = kernelstub::PublishService();
    JvASPlugInIOKitObject device(OnlyService());
    // The capture has to exist before the failing call, whose log line is checked further down.
    platform::log::Capture log;
    try {
        device.OpenConnection(UCT_MIDI); // the stub opens no MIDI client
        // Reached only if OpenConnection returns normally. The try block stands in for
        // EXPECT_THROW because the error code inside the exception is checked as well.
        ADD_FAILURE() << "no exception";
    } catch (const CAException& e) {
        EXPECT_EQ(e.GetError(), kIOReturnBadArgument);
    }
    // 0xE00002C2 is kIOReturnBadArgument in hexadecimal, so the log and the exception report the
    // same error.
    EXPECT_TRUE(log.Contains("JvASPlugInIOKitObject::OpenConnection: failed to open a connection, Error: 0xE00002C2"));
    EXPECT_FALSE(device.IsConnectionOpen());
    EXPECT_EQ(kernelstub::OpenClients(stub), 0);
}

TEST_F(IOKitObjectTest, MapsMemoryOnlyOfTheExpectedSize)
{
    int stub = kernelstub::PublishService();
    JvASPlugInIOKitObject device(OnlyService());
    // MapMemory takes the size by non-const reference, so a variable is needed even for a constant
    // size.
    UInt32 size = sizeof(DriverSM);
    EXPECT_EQ(device.MapMemory(SMT_DRIVER, kIOMapAnywhere, size), nullptr); // no connection yet
    device.OpenConnection(UCT_AUDIOSERVER);

    // The exact sizes map, while one byte more for the driver block and one byte less for the
    // audio block do not. A size check that merely asked for "at least" or "at most" would let one
    // of the two through.
    struct Case {
        uint32_t type;
        UInt32 expected;
        bool mapped;
    } cases[] = {
        {SMT_DRIVER, sizeof(DriverSM), true},        {SMT_AS_AUDIO_IN, sizeof(AudioSM), true},
        {SMT_AS_AUDIO_OUT, sizeof(AudioSM), true},   {SMT_DRIVER, sizeof(DriverSM) + 1, false},
        {SMT_AS_AUDIO_IN, sizeof(AudioSM) - 1, false}, {SMT_MIDI, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.expected);
        UInt32 expected = c.expected;
        void* address = device.MapMemory(c.type, kIOMapAnywhere, expected);
        EXPECT_EQ(address != nullptr, c.mapped);
        EXPECT_EQ(kernelstub::Mappings(stub), c.mapped ? 1 : 0); // a mismatch leaves nothing mapped
        // Also called with the null address of a failed map, which ReleaseMemory has to accept
        // without disturbing the count.
        device.ReleaseMemory(address, c.type);
        EXPECT_EQ(kernelstub::Mappings(stub), 0);
    }
}

TEST_F(IOKitObjectTest, NotificationPortIsSetAndCleared)
{
    kernelstub::ServiceSetup refusingPort;
    refusingPort.refusePort = true;
    // The order of publication matters: Services answers in registry order, so services[0] is the
    // willing stub and services[1] the refusing one.
    int willing = kernelstub::PublishService();
    int refusing = kernelstub::PublishService(refusingPort);
    auto services = Services();
    ASSERT_EQ(services.size(), 2u);
    JvASPlugInIOKitObject first(services[0]);
    JvASPlugInIOKitObject second(services[1]);
    EXPECT_NO_THROW(first.SetConnectionNotificationPort(0, 77, nullptr)); // no connection: nothing
    first.OpenConnection(UCT_AUDIOSERVER);
    second.OpenConnection(UCT_AUDIOSERVER);

    // Only the address of this variable is used, as a token that the stub must receive unchanged,
    // widened to 64 bits.
    int reference = 0;
    first.SetConnectionNotificationPort(0, 77, &reference);
    EXPECT_EQ(kernelstub::NotificationPort(willing), 77u);
    EXPECT_EQ(kernelstub::NotificationReference(willing), uint64_t(uintptr_t(&reference)));
    first.SetConnectionNotificationPort(0, MACH_PORT_NULL, nullptr);
    EXPECT_EQ(kernelstub::NotificationPort(willing), 0u);

    platform::log::Capture log;
    EXPECT_THROW(second.SetConnectionNotificationPort(0, 77, nullptr), CAException);
    EXPECT_TRUE(log.Contains("Cannot set the connection's's notification port., Error: 0xE00002C1"));
    // Clearing the port does not throw even on the service that refuses one, so code that shuts a
    // connection down needs no handler for this call.
    EXPECT_NO_THROW(second.SetConnectionNotificationPort(0, MACH_PORT_NULL, nullptr));
    (void)refusing;
}

TEST_F(IOKitObjectTest, AssigningAnotherServiceClosesTheConnectionFirst)
{
    int stubA = kernelstub::PublishService();
    int stubB = kernelstub::PublishService();
    auto services = Services();
    ASSERT_EQ(services.size(), 2u);
    JvASPlugInIOKitObject device(services[0]);
    device.OpenConnection(UCT_AUDIOSERVER);
    // With an open connection and the dead mark both set, the assignment below has two pieces of
    // old state to drop.
    device.ServiceWasTerminated();

    // Assigning a raw object takes its reference over, as the constructor does. Neither entry of
    // services is released by hand here, and TearDown's count would show one left over.
    device = services[1];
    EXPECT_FALSE(device.IsConnectionOpen());
    EXPECT_EQ(kernelstub::OpenClients(stubA), 0);
    // The dead mark described the previous service; if it stayed, calls to the new one would be
    // refused.
    EXPECT_TRUE(device.IsServiceAlive());
    device.OpenConnection(UCT_AUDIOSERVER);
    EXPECT_EQ(kernelstub::OpenClients(stubB), 1);

    JvASPlugInIOKitObject copy(device); // same service, no connection of its own
    EXPECT_TRUE(copy.IsEqualTo(device.GetObject()));
    EXPECT_FALSE(copy.IsConnectionOpen());
    JvASPlugInIOKitObject assigned;
    assigned = copy;
    EXPECT_TRUE(assigned.IsEqualTo(device.GetObject()));
    // CopyObject adds a reference for the caller, so this one is released separately from those
    // that the three wrappers give back when they are destroyed.
    io_object_t extra = assigned.CopyObject();
    EXPECT_TRUE(IOObjectIsEqualTo(extra, services[1]));
    EXPECT_EQ(IOObjectRelease(extra), KERN_SUCCESS);
}

TEST_F(IOKitObjectTest, CachedPropertiesAreReadAgainEachTime)
{
    int stub = kernelstub::PublishService();
    kernelstub::SetNumber(stub, "Number", 5);
    kernelstub::SetText(stub, kPropertyDeviceUID, "UID-1");
    JvASPlugInIOKitObject device(OnlyService());

    UInt32 number = 0;
    EXPECT_TRUE(device.CopyProperty_UInt32(CFSTR("Number"), number));
    EXPECT_EQ(number, 5u);
    // The value changes behind the wrapper's back and PropertiesChanged is not called. The next
    // read must still give 6, which a cache filled once and kept would not.
    kernelstub::SetNumber(stub, "Number", 6);
    EXPECT_TRUE(device.CopyProperty_UInt32(CFSTR("Number"), number));
    EXPECT_EQ(number, 6u);

    bool flag = false;
    // A number read as a bool is true when it is not zero; here it is 6.
    EXPECT_TRUE(device.CopyProperty_bool(CFSTR("Number"), flag));
    EXPECT_TRUE(flag);
    CFStringRef uid = nullptr;
    // The key is written out although the stub was given kPropertyDeviceUID, so the constant's
    // spelling is pinned as well.
    EXPECT_TRUE(device.CopyProperty_CFString(CFSTR("deviceUID"), uid));
    EXPECT_EQ(CFStringCompare(uid, CFSTR("UID-1"), 0), kCFCompareEqualTo);
    CFRelease(uid);
    CFArrayRef array = nullptr;
    EXPECT_FALSE(device.CopyProperty_CFArray(CFSTR("deviceUID"), array)); // wrong kind
    EXPECT_EQ(array, nullptr);
    EXPECT_FALSE(device.HasProperty(CFSTR("Missing")));

    CFDictionaryRef all = device.CopyProperties();
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(CFDictionaryContainsKey(all, CFSTR("Number")));
    CFRelease(all);
}

TEST_F(IOKitObjectTest, UnreadableEntryLeavesTheCacheEmpty)
{
    constexpr io_object_t kStale = 0x7FFF0001; // a name the registry does not know
    platform::log::Capture log;
    // Wrapping an unknown name does not throw. IsValid only compares the name with zero and so
    // cannot detect it; TestForLiveness, used at the end, can.
    JvASPlugInIOKitObject device(kStale);
    UInt32 value = 3;
    EXPECT_FALSE(device.CopyProperty_UInt32(CFSTR("Number"), value));
    // A failed read leaves the caller's variable alone, so a default set beforehand survives.
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(device.CopyProperties(), nullptr);
    EXPECT_TRUE(log.Contains("JvASPlugInIOKitObject::CacheProperties: failed to get the properties from the IO "
                             "Registry, Error: 0xE00002C2"));
    EXPECT_FALSE(JvASPlugInIOKitObject::TestForLiveness(kStale));
}

TEST_F(IOKitObjectTest, WrapperMadeFromADictionaryReadsIt)
{
    CFMutableDictionaryRef properties =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    SInt32 seven = 7;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven);
    CFDictionarySetValue(properties, CFSTR("Seven"), number);
    // The dictionary was created with the CF type callbacks and retains its values, so the local
    // reference can go at once.
    CFRelease(number);

    JvASPlugInIOKitObject device(properties); // takes the reference over
    SInt32 value = 0;
    EXPECT_TRUE(device.CopyProperty_SInt32(CFSTR("Seven"), value));
    EXPECT_EQ(value, 7);
    // IsValid speaks of the kernel service only. It is false here although properties can be read,
    // so it must not be used to decide whether a property read makes sense.
    EXPECT_FALSE(device.IsValid());
    EXPECT_EQ(device.CallMethod(0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              kAudioHardwareNotRunningError);
    // The copy keeps the dictionary alive with a reference of its own, which is why it still
    // answers after the original drops its cache below.
    JvASPlugInIOKitObject copy(device);
    EXPECT_TRUE(copy.HasProperty(CFSTR("Seven")));
    device.PropertiesChanged(); // nothing to fetch again from: the cache is gone
    EXPECT_FALSE(device.HasProperty(CFSTR("Seven")));
    EXPECT_TRUE(copy.HasProperty(CFSTR("Seven")));
}

TEST_F(IOKitObjectTest, StaticRegistryReads)
{
    int stub = kernelstub::PublishService();
    kernelstub::SetNumber(stub, "Two", 2);
    kernelstub::SetNumber(stub, "Zero", 0);
    kernelstub::SetText(stub, kPropertyDeviceUID, "UID-9");
    io_object_t service = OnlyService();

    // For this static reader the return value and the output are the same. "Zero" is present yet
    // gives false, just like a missing key or a text value, so a false return does not mean that
    // the property is absent.
    struct BoolCase {
        const char* key;
        bool result;
    } bools[] = {{"Two", true}, {"Zero", false}, {"deviceUID", false}, {"Missing", false}};
    for (const BoolCase& c : bools) {
        SCOPED_TRACE(c.key);
        CFStringRef key = CFStringCreateWithCString(nullptr, c.key, kCFStringEncodingASCII);
        // Starting from the opposite value proves that the output is written in every case, even
        // for a missing key. The integer reader further down behaves differently and leaves its
        // output at -1.
        bool value = !c.result;
        EXPECT_EQ(JvASPlugInIOKitObject::CopyProperty_bool(service, key, value), c.result);
        EXPECT_EQ(value, c.result);
        CFRelease(key);
    }

    CFStringRef uid = nullptr;
    EXPECT_TRUE(JvASPlugInIOKitObject::CopyProperty_CFString(service, CFSTR("deviceUID"), uid));
    EXPECT_EQ(CFStringCompare(uid, CFSTR("UID-9"), 0), kCFCompareEqualTo);
    CFRelease(uid);
    CFDictionaryRef dictionary = nullptr;
    EXPECT_FALSE(JvASPlugInIOKitObject::CopyProperty_CFDictionary(service, CFSTR("deviceUID"), dictionary));
    EXPECT_EQ(dictionary, nullptr);
    UInt32 two = 0;
    EXPECT_TRUE(JvASPlugInIOKitObject::CopyProperty_UInt32(service, CFSTR("Two"), two));
    EXPECT_EQ(two, 2u);
    SInt32 untouched = -1;
    EXPECT_FALSE(JvASPlugInIOKitObject::CopyProperty_SInt32(service, CFSTR("deviceUID"), untouched));
    EXPECT_EQ(untouched, -1);

    EXPECT_TRUE(JvASPlugInIOKitObject::TestForLiveness(service));
    EXPECT_FALSE(JvASPlugInIOKitObject::TestForLiveness(IO_OBJECT_NULL));
    // The static functions only borrow the object and no wrapper took it over, so the reference
    // from OnlyService is given back here.
    EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
}

TEST_F(IOKitObjectTest, RegistryWritesAndTheirFailure)
{
    kernelstub::ServiceSetup lockedSetup;
    lockedSetup.writable = false;
    int writable = kernelstub::PublishService();
    kernelstub::PublishService(lockedSetup);
    auto services = Services();
    ASSERT_EQ(services.size(), 2u);
    JvASPlugInIOKitObject device(services[0]);
    JvASPlugInIOKitObject locked(services[1]);

    device.SetProperty_bool(CFSTR("Flag"), true);
    device.SetProperty_SInt32(CFSTR("Signed"), -3);
    device.SetProperty_UInt32(CFSTR("Unsigned"), 9);
    SInt32 value = 0;
    // The three values are read back through one integer reader: true comes back as 1, and -3
    // keeps its sign. The reads see the writes without a call to PropertiesChanged.
    EXPECT_TRUE(device.CopyProperty_SInt32(CFSTR("Flag"), value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(device.CopyProperty_SInt32(CFSTR("Signed"), value));
    EXPECT_EQ(value, -3);
    EXPECT_TRUE(device.CopyProperty_SInt32(CFSTR("Unsigned"), value));
    EXPECT_EQ(value, 9);

    platform::log::Capture log;
    try {
        locked.SetProperty_UInt32(CFSTR("Unsigned"), 9);
        ADD_FAILURE() << "no exception";
    } catch (const CAException& e) {
        EXPECT_EQ(e.GetError(), kIOReturnNotPrivileged);
    }
    EXPECT_TRUE(log.Contains("JvASPlugInIOKitObject::SetProperty: got an error from the IORegistry, Error: 0xE00002C1"));
    (void)writable;
}

TEST_F(IOKitObjectTest, LookUpsFindTheFirstMatch)
{
    int first = kernelstub::PublishService();
    int second = kernelstub::PublishService();
    int other = kernelstub::PublishService();
    // Two services share group 5, so the search below has two candidates and must answer the first
    // in registry order.
    for (int each : {first, second})
        kernelstub::SetNumber(each, "Group", 5);
    kernelstub::SetNumber(other, "Group", 6);
    // The two children have the same vendor and differ in the product. The look-up for product 9
    // must pass over the first child, which a comparison of the vendor alone would return.
    kernelstub::AddChild(second, "idVendor", 0x1234, "idProduct", 8);
    kernelstub::AddChild(second, "idVendor", 0x1234, "idProduct", 9);
    auto services = Services();
    ASSERT_EQ(services.size(), 3u);

    CFMutableDictionaryRef matching = IOServiceMatching(kDriverServiceClass);
    SInt32 five = 5;
    CFNumberRef value = CFNumberCreate(nullptr, kCFNumberSInt32Type, &five);
    io_object_t found = JvASPlugInIOKitObject::CopyMatchingObjectWithPropertyValue(matching, CFSTR("Group"), value);
    EXPECT_TRUE(IOObjectIsEqualTo(found, services[0]));
    EXPECT_EQ(IOObjectRelease(found), KERN_SUCCESS);
    // IOServiceGetMatchingServices consumes a reference to its dictionary, so a look-up built on
    // it has to add one first. A count of 1 shows that the caller's reference came through intact.
    EXPECT_EQ(CFGetRetainCount(matching), 1); // the caller's dictionary is still its own
    EXPECT_EQ(JvASPlugInIOKitObject::CopyMatchingObjectWithPropertyValue(matching, CFSTR("Group"), nullptr),
              IO_OBJECT_NULL);
    CFRelease(value);
    CFRelease(matching);

    io_object_t child = JvASPlugInIOKitObject::CopyChildWithIntegerPropertyValues(
        services[1], CFSTR("idVendor"), 0x1234, CFSTR("idProduct"), 9);
    ASSERT_NE(child, IO_OBJECT_NULL);
    UInt32 product = 0;
    EXPECT_TRUE(JvASPlugInIOKitObject::CopyProperty_UInt32(child, CFSTR("idProduct"), product));
    EXPECT_EQ(product, 9u);
    // The vendor matches both children but product 7 neither, so one matching property out of two
    // is not enough.
    EXPECT_EQ(JvASPlugInIOKitObject::CopyChildWithIntegerPropertyValues(services[1], CFSTR("idVendor"), 0x1234,
                                                                        CFSTR("idProduct"), 7),
              IO_OBJECT_NULL);

    io_object_t parent = JvASPlugInIOKitObject::CopyParentByClassName(child, kDriverServiceClass, "IOService");
    EXPECT_TRUE(IOObjectIsEqualTo(parent, services[1]));
    EXPECT_EQ(JvASPlugInIOKitObject::CopyParentByClassName(child, "NoSuchClass", "IOService"), IO_OBJECT_NULL);
    EXPECT_EQ(IOObjectRelease(parent), KERN_SUCCESS);
    EXPECT_EQ(IOObjectRelease(child), KERN_SUCCESS);
    // No wrapper took these references over, so each is released by hand.
    for (io_object_t service : services) {
        EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
    }
}

TEST_F(IOKitObjectTest, IteratorOwnershipFollowsItsFlag)
{
    kernelstub::PublishService();
    io_iterator_t raw = IO_OBJECT_NULL;
    // The test owns this one reference to the iterator until the release at the end, and the
    // wrappers in both blocks must leave it untouched.
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass), &raw),
              KERN_SUCCESS);
    {
        JvASPlugInIOKitIterator borrowed(raw, false); // the owner keeps it
        JvASPlugInIOKitIterator copy(borrowed);       // a reference of its own
        EXPECT_EQ(copy.GetIterator(), raw);
        // The copy took a reference of its own, so it must release on destruction, while the
        // borrowed wrapper must not. With the flag off here, that reference would stay behind and
        // TearDown would count it.
        copy.SetWillRelease(true);
    }
    EXPECT_TRUE(IOIteratorIsValid(raw));
    // The wrappers never called Next, so the iterator still stands at the start and yields the
    // only service.
    io_object_t service = IOIteratorNext(raw);
    EXPECT_NE(service, IO_OBJECT_NULL);
    EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
    {
        JvASPlugInIOKitIterator assigned;
        // Unlike assigning a raw object to JvASPlugInIOKitObject, which takes the reference over,
        // this adds one. The wrapper releases its own at the end of the block, and the test's is
        // still there for the last line.
        assigned = raw; // retains
    }
    EXPECT_EQ(IOObjectRelease(raw), KERN_SUCCESS);
}

} // namespace
