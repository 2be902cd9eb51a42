/*
 * Checks how the plug-in object answers the host: status, byte count and data of its properties,
 * and the static calls that pass storage, notices and configuration requests on to a host.
 * PlugInObjectTest loads the driver before each test, then asks through the same entries the host
 * uses, while the fixture's host records what reaches it. Outputs are mostly preset to values that
 * no correct answer would leave, so a call that succeeds without writing is noticed. The last test
 * uses the bare DriverTest fixture, because it needs a driver that has not been loaded.
 */
#include "drivers/audioserver/Plug-In/tests/DriverFixture.h"

#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFOwned.h"
#include "platform/system/Log.h"

#include <syslog.h>

namespace {

using audioserver::test::DriverTest;
using audioserver::test::Global;
using audioserver::test::MappedDevice;

// The plug-in object's properties, asked through the driver's entries as
// the host asks them.
class PlugInObjectTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        Load();
    }
    // Passes the driver's status back untouched and leaves data and written as the driver left
    // them. Tests preset both, so they can tell a refusal that wrote nothing from an answer of
    // zero.
    OSStatus Get(AudioObjectPropertySelector selector, UInt32 size, void* data, UInt32& written,
                 UInt32 qualifierSize = 0, const void* qualifier = nullptr)
    {
        auto address = Global(selector);
        return calls().GetPropertyData(driver(), kAudioObjectPlugInObject, 0, &address, qualifierSize, qualifier,
                                       size, &written, data);
    }
    UInt32 Size(AudioObjectPropertySelector selector)
    {
        auto address = Global(selector);
        // Preset so that a call returning 0 without storing a size does not look like a size of
        // zero, which is a valid answer for an empty device list.
        UInt32 size = 0xFFFF;
        EXPECT_EQ(calls().GetPropertyDataSize(driver(), kAudioObjectPlugInObject, 0, &address, 0, nullptr, &size), 0);
        return size;
    }
};

TEST_F(PlugInObjectTest, IdentityAndPresence)
{
    struct Case {
        AudioObjectPropertySelector selector;
        UInt32 value;
    };
    for (const Case& c : {Case{kAudioObjectPropertyClass, kAudioPlugInClassID},
                          Case{kAudioObjectPropertyBaseClass, kAudioObjectClassID},
                          Case{kAudioObjectPropertyOwner, kAudioObjectUnknown}}) {
        // The owner is expected to be kAudioObjectUnknown, which is 0, so starting from zero would
        // hide a call that never wrote its answer.
        UInt32 value = 0xFFFF;
        UInt32 written = 0;
        EXPECT_EQ(Get(c.selector, 4, &value, written), 0);
        EXPECT_EQ(value, c.value);
    }
    for (AudioObjectPropertySelector selector :
         {kAudioPlugInPropertyDeviceList, kAudioObjectPropertyOwnedObjects, kAudioObjectPropertyManufacturer,
          kAudioPlugInPropertyResourceBundle, kAudioPlugInPropertyTranslateUIDToDevice}) {
        SCOPED_TRACE(selector);
        AudioObjectPropertyAddress address = Global(selector);
        EXPECT_TRUE(calls().HasProperty(driver(), kAudioObjectPlugInObject, 0, &address));
        // Starts at 1 because the expected answer is 0; the entry has to write it.
        Boolean settable = 1;
        EXPECT_EQ(calls().IsPropertySettable(driver(), kAudioObjectPlugInObject, 0, &address, &settable), 0);
        EXPECT_EQ(settable, 0);
        // The properties exist only for the global scope and its main element. Each probe changes
        // one field of the address, so a failure points at that field.
        address.mScope = kAudioObjectPropertyScopeInput;
        EXPECT_FALSE(calls().HasProperty(driver(), kAudioObjectPlugInObject, 0, &address));
        // Restores the scope changed above, so that the element is the only difference in the next
        // probe.
        address = Global(selector);
        address.mElement = 1;
        EXPECT_FALSE(calls().HasProperty(driver(), kAudioObjectPlugInObject, 0, &address));
    }
    // Every write is refused: the entry finds nothing settable, the object
    // itself answers 'who?'.
    UInt32 value = 0;
    auto manufacturer = Global(kAudioObjectPropertyManufacturer);
    EXPECT_EQ(calls().SetPropertyData(driver(), kAudioObjectPlugInObject, 0, &manufacturer, 0, nullptr, 4, &value),
              kAudioHardwareUnsupportedOperationError);
    try {
        // Calls the object directly, past the entry and its settable check. Here the refusal
        // arrives as a CAException rather than a status, and a normal return would be a failure.
        JvASPlugInPlugIn::GetInstance()->SetPropertyData(1, 0, manufacturer, 0, nullptr, 4, &value);
        ADD_FAILURE() << "no exception";
    } catch (const CAException& e) {
        EXPECT_EQ(e.GetError(), kAudioHardwareUnknownPropertyError);
    }
}

TEST_F(PlugInObjectTest, DeviceListAndOwnedObjects)
{
    AudioObjectID ids[4] = {};
    // With no device mapped the read still succeeds, and it must replace the 99 with a count of 0.
    UInt32 written = 99;
    EXPECT_EQ(Size(kAudioPlugInPropertyDeviceList), 0u);
    EXPECT_EQ(Get(kAudioPlugInPropertyDeviceList, sizeof ids, ids, written), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(ids[0], 0u);

    MappedDevice first, second, third;
    for (AudioObjectPropertySelector selector : {kAudioPlugInPropertyDeviceList, kAudioObjectPropertyOwnedObjects}) {
        // Three devices at 4 bytes for each AudioObjectID make 12. Both selectors must give the
        // same list, since the plug-in owns nothing here but devices.
        EXPECT_EQ(Size(selector), 12u);
        // Clears the IDs left by the previous read, which would otherwise satisfy the checks
        // below.
        std::fill(std::begin(ids), std::end(ids), 0);
        EXPECT_EQ(Get(selector, sizeof ids, ids, written), 0);
        EXPECT_EQ(written, 12u);
        EXPECT_EQ(ids[2], third.id());
        std::fill(std::begin(ids), std::end(ids), 0);
        // 11 bytes hold 11 / 4 = 2 whole IDs, so 8 bytes are written and the third slot stays 0. A
        // list is cut at a whole entry, not refused.
        EXPECT_EQ(Get(selector, 11, ids, written), 0) << "a short buffer gets the first entries";
        EXPECT_EQ(written, 8u);
        EXPECT_EQ(ids[0], first.id());
        EXPECT_EQ(ids[1], second.id());
        EXPECT_EQ(ids[2], 0u);
    }
}

TEST_F(PlugInObjectTest, ManufacturerAndResourceBundle)
{
    struct Case {
        AudioObjectPropertySelector selector;
        const char* text;
        const char* refusal;
    };
    for (const Case& c :
         {Case{kAudioObjectPropertyManufacturer, "Apple Inc.",
               "JvASPlugInPlugIn::GetPropertyData: not enough space for the return value of "
               "kAudioObjectPropertyManufacturer"},
          Case{kAudioPlugInPropertyResourceBundle, "",
               "JvASPlugInGetPlugInPropertyData: not enough space for the return value of "
               "kAudioPlugInPropertyResourceBundle"}}) {
        // The value is a single CFStringRef, 8 bytes wide.
        EXPECT_EQ(Size(c.selector), 8u);
        // Unlike a list, a reference cannot be shortened: 4 bytes would be half of it and 7 is one
        // byte too few. Both are refused, with text and written left untouched.
        for (UInt32 shortSize : {4u, 7u}) {
            // A new capture for each size, so the message found must come from this call and not
            // from the one before.
            platform::log::Capture log;
            CFStringRef text = nullptr;
            UInt32 written = 55;
            EXPECT_EQ(Get(c.selector, shortSize, &text, written), kAudioHardwareBadPropertySizeError);
            EXPECT_TRUE(log.Contains(c.refusal));
            EXPECT_EQ(text, nullptr);
            EXPECT_EQ(written, 55u);
        }
        CFStringRef text = nullptr;
        UInt32 written = 0;
        // Stops the test on failure, because the text is converted right after.
        ASSERT_EQ(Get(c.selector, 8, &text, written), 0);
        EXPECT_EQ(written, 8u);
        EXPECT_EQ(platform::cf::Utf8(text), c.text);
    }
}

TEST_F(PlugInObjectTest, TranslateUIDToDevice)
{
    MappedDevice first("Talvo-1"), second("Talvo-2"), anonymous;
    // A UID that matches nothing is a success with kAudioObjectUnknown, while a refused call
    // leaves the preset 0xFFFF in the answer. The expected column keeps these two outcomes apart.
    struct Case {
        const char* uid; // null: a null reference as qualifier
        UInt32 qualifierSize;
        UInt32 dataSize;
        OSStatus status;
        AudioObjectID expected;
        const char* refusal;
    };
    const Case cases[] = {
        {"Talvo-2", 8, 4, 0, second.id(), nullptr},
        {"Talvo-1", 8, 4, 0, first.id(), nullptr},
        {"talvo-1", 8, 4, 0, kAudioObjectUnknown, nullptr}, // compared exactly
        {"Talvo-9", 8, 4, 0, kAudioObjectUnknown, nullptr},
        {nullptr, 8, 4, 0, kAudioObjectUnknown, nullptr},
        {"Talvo-1", 4, 4, kAudioHardwareBadPropertySizeError, 0xFFFF,
         "the qualifier size is too small for kAudioPlugInPropertyTranslateUIDToDevice"},
        {"Talvo-1", 8, 2, kAudioHardwareBadPropertySizeError, 0xFFFF,
         "not enough space for the return value of kAudioPlugInPropertyTranslateUIDToDevice"},
    };
    EXPECT_EQ(Size(kAudioPlugInPropertyTranslateUIDToDevice), 4u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid ? c.uid : "(null)");
        CFStringRef uid = c.uid ? platform::cf::CreateString(c.uid) : nullptr;
        platform::log::Capture log;
        AudioObjectID answer = 0xFFFF;
        UInt32 written = 0;
        // The qualifier is the address of the reference, so the row with a null uid still passes a
        // valid 8-byte qualifier that holds null. That is answered as an unknown device, unlike
        // the missing qualifier at the end of the test.
        EXPECT_EQ(Get(kAudioPlugInPropertyTranslateUIDToDevice, c.dataSize, &answer, written, c.qualifierSize, &uid),
                  c.status);
        EXPECT_EQ(answer, c.expected);
        if (c.refusal) {
            EXPECT_TRUE(log.Contains(c.refusal));
        }
        if (uid)
            CFRelease(uid);
    }
    // No qualifier at all counts as a short one.
    AudioObjectID answer = 0;
    UInt32 written = 0;
    EXPECT_EQ(Get(kAudioPlugInPropertyTranslateUIDToDevice, 4, &answer, written, 8, nullptr),
              kAudioHardwareBadPropertySizeError);
}

TEST_F(PlugInObjectTest, StorageGoesToTheHost)
{
    int32_t value = 42;
    platform::cf::Owned<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
    EXPECT_EQ(JvASPlugInPlugIn::WriteToStorage(CFSTR("settings"), number.get()), 0);
    // A null value is refused before it can replace the entry; the read below still finds 42.
    EXPECT_EQ(JvASPlugInPlugIn::WriteToStorage(CFSTR("settings"), nullptr), -1);
    CFPropertyListRef read = nullptr;
    ASSERT_EQ(JvASPlugInPlugIn::CopyFromStorage(CFSTR("settings"), &read), 0);
    // The copy belongs to the caller. It is handed to an owner here, so reusing the variable for
    // the failing read further down loses no reference.
    platform::cf::Owned<CFPropertyListRef> owned(read);
    EXPECT_TRUE(CFEqual(read, number.get()));

    host.FailStorage(kAudioHardwareUnspecifiedError);
    EXPECT_EQ(JvASPlugInPlugIn::CopyFromStorage(CFSTR("settings"), &read), kAudioHardwareUnspecifiedError)
        << "the host's status is passed back unchanged";
}

TEST_F(PlugInObjectTest, NoticesAndRequestsReachTheHost)
{
    AudioObjectPropertyAddress changed[2] = {Global(kAudioObjectPropertyOwnedObjects),
                                             Global(kAudioPlugInPropertyDeviceList)};
    // Both addresses travel in one call and must arrive as one notice, in the order given.
    JvASPlugInPlugIn::Host_PropertiesChanged(kAudioObjectPlugInObject, 2, changed);
    ASSERT_EQ(host.Notices().size(), 1u);
    EXPECT_EQ(host.Notices()[0].objectID, kAudioObjectPlugInObject);
    EXPECT_EQ(host.Notices()[0].addresses[0].mSelector, kAudioObjectPropertyOwnedObjects);
    EXPECT_EQ(host.Notices()[0].addresses[1].mSelector, kAudioPlugInPropertyDeviceList);

    platform::log::Capture log;
    // Only the address matters: the host must receive the same pointer, whatever it points to.
    int info = 0;
    JvASPlugInPlugIn::Host_RequestDeviceConfigurationChange(40, 9, &info);
    ASSERT_EQ(host.ConfigurationRequests().size(), 1u);
    EXPECT_EQ(host.ConfigurationRequests()[0].deviceID, 40u);
    EXPECT_EQ(host.ConfigurationRequests()[0].action, 9u);
    EXPECT_EQ(host.ConfigurationRequests()[0].info, &info);
    EXPECT_TRUE(log.Contains("Host_RequestDeviceConfigurationChange: shost "));
    EXPECT_TRUE(log.Contains(" Host_RequestDeviceConfigurationChange 40 ")) << "the trace scope";
}

// Before the host has initialised the driver.
TEST_F(DriverTest, WithoutHostNothingReachesIt)
{
    // Fetches the plug-in object without Load(), so the calls below find no host to talk to.
    JvASPlugInPlugIn::GetInstance();
    platform::log::Capture log;
    int32_t value = 1;
    platform::cf::Owned<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
    // Without a host a write fails silently, whereas the read below fails with exactly one error
    // record.
    EXPECT_EQ(JvASPlugInPlugIn::WriteToStorage(CFSTR("settings"), number.get()), -1);
    EXPECT_TRUE(log.Records().empty());

    CFPropertyListRef read = nullptr;
    EXPECT_EQ(JvASPlugInPlugIn::CopyFromStorage(CFSTR("settings"), &read), -1);
    EXPECT_EQ(read, nullptr);
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].priority, LOG_ERR);
    EXPECT_EQ(log.Records()[0].text, "CopyFromStorage: Can't get host.((nil), (nil))");
    // Drops the read's error record, so the last check sees only what the two Host_ calls log.
    log.Clear();

    auto address = Global(kAudioPlugInPropertyDeviceList);
    JvASPlugInPlugIn::Host_PropertiesChanged(1, 1, &address);
    JvASPlugInPlugIn::Host_RequestDeviceConfigurationChange(40, 4, nullptr);
    // With a host, a configuration request logs a line containing this word; its absence shows
    // that the request stopped earlier.
    EXPECT_FALSE(log.Contains("shost"));
    EXPECT_TRUE(host.Notices().empty());
}

} // namespace
