/*
 * Calls the driver's host-facing function table as the host would and checks the status, the log
 * lines and the out arguments of the entries. Two tables hold one callable per entry, for device
 * IDs and for object IDs, so that a test can run the same bad reference or ID through a whole
 * list. The out arguments are fixture fields, which the callables fill and the tests read
 * afterwards. A FakeDevice records the calls that get through, so an empty record shows that a
 * call was refused first. Lines from the IO entries pass through a queue and must be flushed
 * before the log is read.
 */
#include "drivers/audioserver/Plug-In/tests/DriverFixture.h"

#include "drivers/audioserver/Plug-In/JvIOLog.h"
#include "platform/system/Log.h"

#include <stdexcept>
#include <syslog.h>

namespace {

using audioserver::test::DriverTest;
using audioserver::test::FakeDevice;
using audioserver::test::Global;
using audioserver::test::kSettableSelector;
using audioserver::test::MappedDevice;

// The entries as the host calls them, each on a device or object ID.
class DriverInterfaceTest : public DriverTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before Load, and the tests reach the driver through calls()
        // and driver() only after both have run.
        DriverTest::SetUp();
        Load();
    }

    // Every entry that checks its driver reference and reaches a device or
    // object, called with the given reference and ID; its status (HasProperty:
    // 0 for true, 1 for false).
    struct Entry {
        // Also the prefix of the entry's log lines, so the tests build the expected text from it,
        // and HasProperty is told apart by it.
        const char* name;
        std::function<OSStatus(DriverInterfaceTest&, AudioServerPlugInDriverRef, AudioObjectID)> call;
    };
    static std::vector<Entry> DeviceEntries();
    static std::vector<Entry> ObjectEntries();
    // An entry's call; the lines the IO entries queued for the IO log's
    // thread are written before it returns.
    OSStatus Call(const Entry& e, AudioServerPlugInDriverRef d, AudioObjectID id)
    {
        // The status is kept across the flush so that a caller can read its log capture as soon as
        // this returns.
        const OSStatus status = e.call(*this, d, id);
        JvIOLog::Flush();
        return status;
    }

    // Passed by address to the Begin, Do and End entries, which refuse a null cycle info; its
    // contents stay zero in these tests.
    AudioServerPlugInIOCycleInfo cycle{};
    Float64 sampleTime = 0;
    UInt64 hostTime = 0;
    UInt64 seed = 0;
    // The Boolean out arguments start at 9, which is neither true nor false, so a test can tell a
    // written answer from an untouched field.
    Boolean willDo = 9;
    Boolean inPlace = 9;
    UInt32 value = 0;
    UInt32 outSize = 0;
    Boolean settable = 9;
    // Only its address matters: it is handed over as the change info pointer and compared with
    // what the device received.
    int info = 0;
};

// The order is part of the contract with EntriesReachTheDeviceUnderAnyOfItsIDs, which compares the
// device's recorded calls with a fixed sequence. An entry added or moved here needs the same
// change there.
std::vector<DriverInterfaceTest::Entry> DriverInterfaceTest::DeviceEntries()
{
    return {
        {"JvASPlugInPerformDeviceConfigurationChange",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             return t.calls().PerformDeviceConfigurationChange(d, id, 4, &t.info);
         }},
        {"JvASPlugInAbortDeviceConfigurationChange",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             return t.calls().AbortDeviceConfigurationChange(d, id, 4, &t.info);
         }},
        {"JvASPlugInStartIO",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             return t.calls().StartIO(d, id, 3);
         }},
        {"JvASPlugInStopIO",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             return t.calls().StopIO(d, id, 3);
         }},
        {"JvASPlugInGetZeroTimeStamp",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             // The results land in the fixture, not in locals, so they can still be checked after
             // the whole list has run.
             return t.calls().GetZeroTimeStamp(d, id, 3, &t.sampleTime, &t.hostTime, &t.seed);
         }},
        {"JvASPlugInWillDoIOOperation",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             return t.calls().WillDoIOOperation(d, id, 3, kAudioServerPlugInIOOperationReadInput, &t.willDo,
                                                &t.inPlace);
         }},
        {"JvASPlugInBeginIOOperation",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             return t.calls().BeginIOOperation(d, id, 3, kAudioServerPlugInIOOperationReadInput, 512, &t.cycle);
         }},
        {"JvASPlugInDoIOOperation",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             // The same ID serves as device and as stream, so the stream the device last saw is
             // the ID of the last pass over this table. Both buffers are null, which the entry
             // accepts.
             return t.calls().DoIOOperation(d, id, id, 3, kAudioServerPlugInIOOperationReadInput, 512, &t.cycle,
                                            nullptr, nullptr);
         }},
        {"JvASPlugInEndIOOperation",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             return t.calls().EndIOOperation(d, id, 3, kAudioServerPlugInIOOperationReadInput, 512, &t.cycle);
         }},
    };
}

std::vector<DriverInterfaceTest::Entry> DriverInterfaceTest::ObjectEntries()
{
    // Static because the callables capture nothing and run after this function has returned; an
    // automatic variable could not be used by them.
    static const AudioObjectPropertyAddress settableAddress = Global(kSettableSelector);
    return {
        {"JvASPlugInHasProperty",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             // HasProperty returns a Boolean, not a status. Turning true into 0 lets the loops
             // treat success alike for all entries, while a refusal shows as 1 and not as an error
             // code.
             return OSStatus(t.calls().HasProperty(d, id, 0, &settableAddress) ? 0 : 1);
         }},
        {"JvASPlugInIsPropertySettable",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             return t.calls().IsPropertySettable(d, id, 0, &settableAddress, &t.settable);
         }},
        {"JvASPlugInGetPropertyDataSize",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             auto address = Global(kAudioObjectPropertyClass);
             return t.calls().GetPropertyDataSize(d, id, 0, &address, 0, nullptr, &t.outSize);
         }},
        {"JvASPlugInGetPropertyData",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             auto address = Global(kAudioObjectPropertyClass);
             // A class ID is a UInt32, so 4 bytes are just enough; PropertyRefusals shows that 3
             // are refused.
             return t.calls().GetPropertyData(d, id, 0, &address, 0, nullptr, 4, &t.outSize, &t.value);
         }},
        {"JvASPlugInSetPropertyData",
         [](DriverInterfaceTest& t, AudioServerPlugInDriverRef d, AudioObjectID id) {
             // The value that must arrive unchanged as the device's lastSetValue.
             UInt32 data = 5;
             return t.calls().SetPropertyData(d, id, 0, &settableAddress, 0, nullptr, 4, &data);
         }},
    };
}

TEST_F(DriverInterfaceTest, EntriesReachTheDeviceUnderAnyOfItsIDs)
{
    MappedDevice device(nullptr, 1);
    // A second ID of the same object must work like its own one, so both passes expect the same
    // calls and statuses.
    for (AudioObjectID id : {device.id(), device.extra[0]}) {
        // Without this the second pass would compare its nine calls with a record that still holds
        // those of the first.
        device.device->calls.clear();
        for (const Entry& e : DeviceEntries())
            EXPECT_EQ(e.call(*this, driver(), id), 0) << e.name;
        EXPECT_EQ(device.device->calls,
                  (std::vector<std::string>{"PerformConfigChange", "AbortConfigChange", "StartIO", "StopIO",
                                            "GetZeroTimeStamp", "WillDoIOOperation", "BeginIOOperation",
                                            "DoIOOperation", "EndIOOperation"}));
        for (const Entry& e : ObjectEntries())
            EXPECT_EQ(e.call(*this, driver(), id), 0) << e.name;
    }
    EXPECT_EQ(device.device->lastAction, 4u);
    EXPECT_EQ(device.device->lastInfo, &info);
    // The loop ends with the extra ID, and the DoIOOperation callable passes its ID as the stream
    // too.
    EXPECT_EQ(device.device->lastStream, device.extra[0]);
    // These three come from the fake device. They started at 0, so the values prove that the entry
    // passed the out pointers on.
    EXPECT_EQ(sampleTime, 512.0);
    EXPECT_EQ(hostTime, 1000u);
    EXPECT_EQ(seed, 7u);
    EXPECT_EQ(willDo, 1);
    EXPECT_EQ(inPlace, 1);
    EXPECT_EQ(settable, 1);
    EXPECT_EQ(value, kAudioDeviceClassID);
    // Both the size query and the read store 4 here, the size of the class ID.
    EXPECT_EQ(outSize, 4u);
    EXPECT_EQ(device.device->lastSetValue, 5u);
}

TEST_F(DriverInterfaceTest, WrongDriverReferenceCallsNothing)
{
    MappedDevice device;
    int notTheDriver = 0;
    // A pointer that is not null but differs from the driver's reference. It points at an int and
    // not at an interface, so an entry may only compare it, never follow it.
    auto wrong = reinterpret_cast<AudioServerPlugInDriverRef>(&notTheDriver);
    for (const auto& list : {DeviceEntries(), ObjectEntries()}) {
        for (const Entry& e : list) {
            // A fresh capture for each entry, so that a line from one entry cannot satisfy the
            // check of the next.
            platform::log::Capture log;
            OSStatus status = Call(e, wrong, device.id());
            OSStatus expected = std::string(e.name) == "JvASPlugInHasProperty" ? 1 : kAudioHardwareBadObjectError;
            EXPECT_EQ(status, expected) << e.name;
            EXPECT_TRUE(log.Contains(std::string(e.name) + ": bad driver reference")) << e.name;
        }
    }
    // The ID was a valid one, so an empty record means that the reference was checked before the
    // device was reached.
    EXPECT_TRUE(device.device->calls.empty());
}

TEST_F(DriverInterfaceTest, UnknownIDsAndThePlugInAreNoDevice)
{
    // 0 is the unknown object, the large number an ID with nothing mapped to it, and the plug-in's
    // own ID names an object that is not a device. All three must give the same answer.
    for (AudioObjectID id : {AudioObjectID(0), AudioObjectID(0x7FFFFF00), kAudioObjectPlugInObject}) {
        for (const Entry& e : DeviceEntries()) {
            platform::log::Capture log;
            EXPECT_EQ(Call(e, driver(), id), kAudioHardwareBadObjectError) << e.name;
            EXPECT_TRUE(log.Contains(std::string(e.name) + ": unknown device")) << e.name;
        }
    }
    for (const Entry& e : ObjectEntries()) {
        platform::log::Capture log;
        // Only 0 is tried here, since the plug-in's ID is refused as a device but not as an
        // object. The property entries write their lines directly, so no flush is needed before
        // the log is read.
        OSStatus status = e.call(*this, driver(), 0);
        EXPECT_EQ(status, std::string(e.name) == "JvASPlugInHasProperty" ? 1 : kAudioHardwareBadObjectError);
        EXPECT_TRUE(log.Contains(std::string(e.name) + ": unknown object")) << e.name;
    }
}

TEST_F(DriverInterfaceTest, MissingPointersAreRefused)
{
    MappedDevice device;
    const AudioObjectID id = device.id();
    auto address = Global(kAudioObjectPropertyClass);
    // Each case leaves out one pointer and names the line that must report it. The callables
    // capture by reference, so the address and ID above have to outlive the array.
    struct Case {
        const char* line;
        std::function<OSStatus()> call;
    };
    const Case cases[] = {
        {"JvASPlugInIsPropertySettable: no address",
         [&] { return calls().IsPropertySettable(driver(), id, 0, nullptr, &settable); }},
        {"JvASPlugInIsPropertySettable: no place to put the return value",
         [&] { return calls().IsPropertySettable(driver(), id, 0, &address, nullptr); }},
        {"JvASPlugInGetPropertyDataSize: no address",
         [&] { return calls().GetPropertyDataSize(driver(), id, 0, nullptr, 0, nullptr, &outSize); }},
        {"JvASPlugInGetPropertyDataSize: no place to put the return value",
         [&] { return calls().GetPropertyDataSize(driver(), id, 0, &address, 0, nullptr, nullptr); }},
        {"JvASPlugInGetPropertyData: no address",
         [&] { return calls().GetPropertyData(driver(), id, 0, nullptr, 0, nullptr, 4, &outSize, &value); }},
        {"JvASPlugInGetPropertyData: no place to put the return value size",
         [&] { return calls().GetPropertyData(driver(), id, 0, &address, 0, nullptr, 4, nullptr, &value); }},
        {"JvASPlugInGetPropertyData: no place to put the return value",
         [&] { return calls().GetPropertyData(driver(), id, 0, &address, 0, nullptr, 4, &outSize, nullptr); }},
        {"JvASPlugInSetPropertyData: no address",
         [&] { return calls().SetPropertyData(driver(), id, 0, nullptr, 0, nullptr, 4, &value); }},
        {"JvASPlugInGetZeroTimeStamp: no place to put the sample time",
         [&] { return calls().GetZeroTimeStamp(driver(), id, 0, nullptr, &hostTime, &seed); }},
        {"JvASPlugInGetZeroTimeStamp: no place to put the host time",
         [&] { return calls().GetZeroTimeStamp(driver(), id, 0, &sampleTime, nullptr, &seed); }},
        {"JvASPlugInGetZeroTimeStamp: no place to put the seed",
         [&] { return calls().GetZeroTimeStamp(driver(), id, 0, &sampleTime, &hostTime, nullptr); }},
        {"JvASPlugInWillDoIOOperation: no place to put the will-do return value",
         [&] { return calls().WillDoIOOperation(driver(), id, 0, 0, nullptr, &inPlace); }},
        {"JvASPlugInWillDoIOOperation: no place to put the in-place return value",
         [&] { return calls().WillDoIOOperation(driver(), id, 0, 0, &willDo, nullptr); }},
        {"JvASPlugInBeginIOOperation: no cycle info",
         [&] { return calls().BeginIOOperation(driver(), id, 0, 0, 512, nullptr); }},
        {"JvASPlugInDoIOOperation: no cycle info",
         [&] { return calls().DoIOOperation(driver(), id, id, 0, 0, 512, nullptr, nullptr, nullptr); }},
        {"JvASPlugInEndIOOperation: no cycle info",
         [&] { return calls().EndIOOperation(driver(), id, 0, 0, 512, nullptr); }},
    };
    for (const Case& c : cases) {
        platform::log::Capture log;
        EXPECT_EQ(c.call(), kAudioHardwareIllegalOperationError) << c.line;
        // The cases mix entries that log directly with IO entries that queue their lines; flushing
        // after each one covers both kinds.
        JvIOLog::Flush();
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }
    // With no status to return, HasProperty answers a missing address with false.
    EXPECT_FALSE(calls().HasProperty(driver(), id, 0, nullptr));
    EXPECT_TRUE(device.device->calls.empty());
    // Several cases passed a valid outSize together with some other null pointer. It still has its
    // initial 0, so the pointers are checked before anything is written.
    EXPECT_EQ(outSize, 0u);
    EXPECT_EQ(willDo, 9) << "out arguments untouched";
}

TEST_F(DriverInterfaceTest, PropertyRefusals)
{
    MappedDevice device;
    const AudioObjectID id = device.id();
    auto missing = Global(CoreAudioFourCC("nada"));
    platform::log::Capture log;
    // Marker values that no successful answer here would give: a class ID takes 4 bytes and a
    // settable flag is 0 or 1. They are checked after all the refusals.
    outSize = 77;
    settable = 9;
    value = 0x5555;
    EXPECT_EQ(calls().IsPropertySettable(driver(), id, 0, &missing, &settable), kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(calls().GetPropertyDataSize(driver(), id, 0, &missing, 0, nullptr, &outSize),
              kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(calls().GetPropertyData(driver(), id, 0, &missing, 0, nullptr, 4, &outSize, &value),
              kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(calls().SetPropertyData(driver(), id, 0, &missing, 0, nullptr, 4, &value),
              kAudioHardwareUnknownPropertyError);
    // This property exists but cannot be set, which gives a different code from the one for a
    // property the object does not have.
    auto readOnly = Global(kAudioObjectPropertyClass);
    EXPECT_EQ(calls().SetPropertyData(driver(), id, 0, &readOnly, 0, nullptr, 4, &value),
              kAudioHardwareUnsupportedOperationError);
    // One byte short of the 4 that a class ID needs. The value must not be cut to fit, and the
    // size must not be written either.
    EXPECT_EQ(calls().GetPropertyData(driver(), id, 0, &readOnly, 0, nullptr, 3, &outSize, &value),
              kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(outSize, 77u);
    EXPECT_EQ(settable, 9);
    EXPECT_EQ(value, 0x5555u);
    EXPECT_FALSE(log.Contains("JvASPlugInIsPropertySettable:")) << "'who?' and 'unop' write no line";
    EXPECT_FALSE(log.Contains("JvASPlugInSetPropertyData:"));

    // The device stays mapped but is no longer active. The entry then logs the same "unknown
    // object" as for an ID without an object, yet returns the not-running error and not the
    // bad-object one.
    device.device->Deactivate();
    auto settableAddress = Global(kSettableSelector);
    EXPECT_EQ(calls().SetPropertyData(driver(), id, 0, &settableAddress, 0, nullptr, 4, &value),
              kAudioHardwareNotRunningError);
    EXPECT_TRUE(log.Contains("JvASPlugInSetPropertyData: unknown object"));
    EXPECT_TRUE(device.device->calls.empty());
}

// Refused every cycle until the host stops: the first refusal of each entry
// since the last start or stop is logged (through the IO log ring), the
// others counted, and the next StopIO reports how many.
TEST_F(DriverInterfaceTest, IOOperationsNeedAnAttachedDevice)
{
    MappedDevice device;
    const AudioObjectID id = device.id();
    // Neither state counts as attached: the refusals are the same for 0 and for 1, where the rings
    // are mapped already.
    for (UInt32 state : {0u, 1u}) {
        device.device->state = state;
        device.device->calls.clear();
        platform::log::Capture log;
        for (int cycle = 0; cycle < 3; ++cycle) {
            EXPECT_EQ(calls().BeginIOOperation(driver(), id, 0, kAudioServerPlugInIOOperationReadInput, 512,
                                               &this->cycle),
                      kAudioHardwareNotRunningError);
            EXPECT_EQ(calls().DoIOOperation(driver(), id, id, 0, kAudioServerPlugInIOOperationWriteMix, 512,
                                            &this->cycle, nullptr, nullptr),
                      kAudioHardwareNotRunningError);
            // Ending an operation is not refused. It returns 0 and reaches the device even when
            // the begin before it was turned down.
            EXPECT_EQ(
                calls().EndIOOperation(driver(), id, 0, kAudioServerPlugInIOOperationWriteMix, 512, &this->cycle), 0);
        }
        // Three cycles leave three calls, all of them EndIOOperation, so the begin and do calls
        // were refused before they reached the device.
        EXPECT_EQ(device.device->calls, std::vector<std::string>(3, "EndIOOperation"));
        JvIOLog::Flush();
        // Six refusals leave two lines, one for each entry. This is counted before StopIO, whose
        // report contains the same words.
        EXPECT_EQ(log.Count("Not attached"), 2u);
        // The status is printed as hex: 73 74 6F 70 are the letters of 'stop', the code of
        // kAudioHardwareNotRunningError.
        EXPECT_EQ(log.Count("JvASPlugInDoIOOperation returns 73746F70\n"), 1u);
        EXPECT_EQ(log.Count("JvASPlugInBeginIOOperation returns 73746F70\n"), 1u);
        // Reports the counts and starts them anew. The pass for the second state depends on that,
        // because it expects the first refusal of each entry to be logged again.
        EXPECT_EQ(calls().StopIO(driver(), id, 0), 0);
        for (const char* entry : {"JvASPlugInBeginIOOperation", "JvASPlugInDoIOOperation"}) {
            // The number is kept per entry and includes the refusal that was already logged: 3
            // cycles give 3 for each, not 2 and not 6.
            EXPECT_TRUE(log.Contains(std::string(entry) +
                                     ": Not attached: 3 IO operations refused since the last start or stop\n"))
                << log.Text();
        }
    }
}

TEST_F(DriverInterfaceTest, ExceptionsBecomeStatuses)
{
    MappedDevice device;
    const AudioObjectID id = device.id();
    // The fake runs this inside its calls. A CAException carries a status, which the entry must
    // return unchanged; no exception may cross the C interface into the host.
    device.device->fault = [] { throw CAException(kAudioHardwareIllegalOperationError); };
    EXPECT_EQ(calls().StartIO(driver(), id, 0), kAudioHardwareIllegalOperationError);
    {
        platform::log::Capture log;
        EXPECT_EQ(calls().GetZeroTimeStamp(driver(), id, 0, &sampleTime, &hostTime, &seed),
                  kAudioHardwareIllegalOperationError);
        JvIOLog::Flush();
        // 6E 6F 70 65 are the letters of 'nope', the code of kAudioHardwareIllegalOperationError
        // that was thrown.
        EXPECT_TRUE(log.Contains("JvASPlugInGetZeroTimeStamp returns 6E6F7065\n"));
        EXPECT_EQ(log.Records().back().priority, LOG_ERR);
    }
    // An exception without a status of its own becomes kAudioHardwareUnspecifiedError, for
    // configuration, IO and property entries alike.
    device.device->fault = [] { throw std::runtime_error("anything else"); };
    EXPECT_EQ(calls().PerformDeviceConfigurationChange(driver(), id, 0, nullptr), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(calls().StopIO(driver(), id, 0), kAudioHardwareUnspecifiedError);
    auto settableAddress = Global(kSettableSelector);
    EXPECT_EQ(calls().SetPropertyData(driver(), id, 0, &settableAddress, 0, nullptr, 4, &value),
              kAudioHardwareUnspecifiedError);
    {
        platform::log::Capture log;
        EXPECT_EQ(calls().StartIO(driver(), id, 9), kAudioHardwareUnspecifiedError);
        EXPECT_TRUE(log.Contains("StartIOrequested by 9"));
        // StartIO prints its status in decimal, unlike the IO cycle entries, which print hex.
        EXPECT_TRUE(log.Contains("returns " + std::to_string(kAudioHardwareUnspecifiedError)))
            << "traced whatever the status";
    }
    // The lookups' references were all given back.
    EXPECT_EQ(JvASPlugInObjectMap::RetainObject(device.device), 2u);
    // Takes back the reference of the check itself. The 2 was that one plus the mapping's; a
    // lookup that lost its reference when an exception passed through would have made it higher.
    JvASPlugInObjectMap::ReleaseObject(device.device);
}

TEST_F(DriverInterfaceTest, DeviceCreationAndClients)
{
    AudioObjectID created = 77;
    // Creating devices is not offered to the host, and the 77 in the out argument must survive the
    // refusal.
    EXPECT_EQ(calls().CreateDevice(driver(), nullptr, nullptr, &created), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(created, 77u);
    EXPECT_EQ(calls().DestroyDevice(driver(), 40), kAudioHardwareUnsupportedOperationError);

    struct Case {
        const char* bundleID; // null: no bundle identifier
        OSStatus status;
    };
    // The first two identifiers differ only in letter case and are both refused, while one more
    // character at the end makes the third acceptable. So the whole identifier is compared,
    // without regard to case.
    for (const Case& c : {Case{"com.rivalmix.itch", kAudioHardwareNotRunningError},
                          Case{"COM.RivalMix.ITCH", kAudioHardwareNotRunningError},
                          Case{"com.rivalmix.itch2", 0}, Case{"com.example.daw", 0}, Case{nullptr, 0}}) {
        SCOPED_TRACE(c.bundleID ? c.bundleID : "(none)");
        CFStringRef bundle = c.bundleID ? platform::cf::CreateString(c.bundleID) : nullptr;
        // Client 1 of process 100, native endian. The struct only borrows the string, which the
        // test owns until the release below.
        AudioServerPlugInClientInfo client{1, 100, 1, bundle};
        platform::log::Capture log;
        EXPECT_EQ(calls().AddDeviceClient(driver(), 40, &client), c.status);
        // Written for accepted and refused clients alike; a missing identifier is printed as an
        // empty one.
        EXPECT_TRUE(log.Contains(std::string("JvASPlugInAddDeviceClient Bundle Ref: ") +
                                 (c.bundleID ? c.bundleID : "") + "\n"));
        EXPECT_EQ(log.Contains("ITCH detected, returning an error"), c.status != 0);
        // Removal succeeds even for a client that was refused when it was added.
        EXPECT_EQ(calls().RemoveDeviceClient(driver(), 40, &client), 0);
        // CFRelease must not be given null, which is what the last case holds.
        if (bundle)
            CFRelease(bundle);
    }
    // Without client info there is no identifier to refuse, so the client is accepted.
    EXPECT_EQ(calls().AddDeviceClient(driver(), 40, nullptr), 0);
}

} // namespace
