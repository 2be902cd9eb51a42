/*
 * Tests the two holders of the driver's registry properties against stub services and a temporary
 * file root. A test publishes a service, builds a holder on it or lets the holder find it, then
 * compares the properties handed out, the log and the file written. References are counted
 * throughout: the tests release the services and dictionaries they receive, and TearDown compares
 * the number of live service names with the one taken in SetUp.
 */
#include "drivers/tools/JvIORegistryPrefs.h"
#include "drivers/tools/QvIORegistryPrefs.h"

#include "drivers/common/DriverIdentifiers.h"
#include "drivers/common/testing/KernelServiceStub.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

const char kFolder[] = "/Users/Shared/Vantrel";
const char kFile[] = "/Users/Shared/Vantrel/" TALVO_IDENTIFIER_ROOT ".plist";

// Gives the permission bits of a file under the test root, or mode_t(-1) when stat fails, which
// equals none of the modes the tests expect.
mode_t ModeOf(const char* macPath)
{
    struct stat st {};
    return platform::fs::stat(macPath, &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

std::string NameIn(CFDictionaryRef properties)
{
    const void* name = properties ? CFDictionaryGetValue(properties, CFSTR("Name")) : nullptr;
    return name ? platform::cf::Utf8(static_cast<CFStringRef>(name)) : "<none>";
}

// The first service of the driver's class, with a reference for the caller.
io_service_t FindService()
{
    return IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kTalvoKernelServiceClass));
}

// The registry-properties file as read back, or null.
CFDictionaryRef StoredFile(const platform::test::TempRoot& root)
{
    const std::string xml = root.ReadFile(kFile);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size()));
    auto plist = static_cast<CFDictionaryRef>(CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr));
    CFRelease(data);
    return plist;
}

// Sets the process-wide umask for one scope and puts the previous one back, so that a test which
// returns early on a failed ASSERT does not affect the next.
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    mode_t previous;
};

class RegistryPrefsTest : public ::testing::Test {
protected:
    // A stub service of the driver's class named `name`, with the channel
    // settings property only when asked.
    static void Publish(const char* name, bool withChannelSettings)
    {
        kernelstub::ServiceSetup setup;
        setup.name = name;
        setup.channelSettings = withChannelSettings;
        kernelstub::PublishService(setup);
    }

    void SetUp() override { mNames = platform::iokit::test::LiveNames(); }
    void TearDown() override
    {
        // The services own names too, so they have to go before the count is compared. Holders are
        // locals of the test body and are gone by then.
        kernelstub::RemoveAllServices();
        EXPECT_EQ(platform::iokit::test::LiveNames(), mNames); // no service name kept
    }
    platform::test::TempRoot mRoot;
    size_t mNames = 0;
};

TEST_F(RegistryPrefsTest, WithWritingOffNothingIsEverWritten)
{
    Publish("first", true);
    io_service_t service = FindService();
    ASSERT_NE(service, 0u);
    platform::log::Capture log;
    {
        // One holder is given the service and the other looks it up itself; the loop below expects
        // the same answers from both.
        JvIORegistryPrefs given(false, service);
        JvIORegistryPrefs found(false);
        EXPECT_EQ(found.getService() != 0, true);
        for (JvIORegistryPrefs* holder : {&given, &found}) {
            CFDictionaryRef properties = holder->getProperties();
            EXPECT_EQ(NameIn(properties), "first");
            if (properties)
                CFRelease(properties);
            EXPECT_FALSE(holder->writePropertiesToStorage());
            EXPECT_FALSE(holder->createDirectory());
        }
        QvIORegistryPrefs older(false);
        EXPECT_FALSE(older.writeProperties());
    }
    // Three holders were built in this test, the older kind included, and the line is expected
    // three times.
    EXPECT_EQ(log.Count("Found a device of class QvKernelDeviceTalvo (won't write), result 00000000.\n\n"), 3u);
    EXPECT_NE(platform::fs::access(kFolder, F_OK), 0);
    EXPECT_NE(platform::fs::access("/Users/Shared", F_OK), 0);
    // The test's own reference must still be valid after the holders are gone, which shows that
    // they did not release it for the caller.
    EXPECT_EQ(IOObjectRelease(service), kIOReturnSuccess);
}

TEST_F(RegistryPrefsTest, WithWritingOnTheFileLandsWithSafeModesAndIsReplaced)
{
    // This mask would cut a plain 0755 to 0700 and a plain 0644 to 0600. The exact modes expected
    // below therefore hold only if they do not depend on the caller's umask.
    ScopedUmask mask(077);
    Publish("first", true);
    io_service_t first = FindService();
    {
        JvIORegistryPrefs holder(true, first);
        EXPECT_EQ(ModeOf(kFolder), 0755u); // made at construction
        EXPECT_TRUE(holder.writePropertiesToStorage());
        EXPECT_EQ(ModeOf(kFile), 0644u);
        CFDictionaryRef stored = StoredFile(mRoot);
        CFDictionaryRef properties = holder.getProperties();
        ASSERT_NE(stored, nullptr);
        // Compares by content: the dictionary read back from the file is a different object from
        // the one the holder hands out.
        EXPECT_TRUE(CFEqual(stored, properties));
        CFRelease(stored);
        CFRelease(properties);
    }
    EXPECT_EQ(IOObjectRelease(first), kIOReturnSuccess);

    // The first service has to go, so that the lookup in the next holder can find only the second.
    kernelstub::RemoveAllServices();
    Publish("second", false);
    JvIORegistryPrefs again(true);
    EXPECT_TRUE(again.writePropertiesToStorage());
    CFDictionaryRef stored = StoredFile(mRoot);
    EXPECT_EQ(NameIn(stored), "second");
    // The first file had this key. Its absence shows that the second write replaced the content
    // and did not merge into it.
    EXPECT_FALSE(CFDictionaryContainsKey(stored, CFSTR("ChannelSettings")));
    EXPECT_EQ(ModeOf(kFile), 0644u);
    CFRelease(stored);
}

TEST_F(RegistryPrefsTest, HasPropertiesOnlyWithChannelSettings)
{
    Publish("plain", false);
    // Looked up while "plain" is the only service, so the handle is certain to be that one.
    io_service_t plain = FindService();
    Publish("full", true);
    JvIORegistryPrefs withoutSettings(false, plain);
    EXPECT_FALSE(withoutSettings.hasProperties());
    JvIORegistryPrefs last(false); // the last service found stays the holder's
    EXPECT_TRUE(last.hasProperties());
    EXPECT_EQ(IOObjectRelease(plain), kIOReturnSuccess);
}

TEST_F(RegistryPrefsTest, HandedOutPropertiesBelongToTheCaller)
{
    Publish("first", true);
    JvIORegistryPrefs holder(false);
    CFDictionaryRef before = holder.getProperties();
    ASSERT_NE(before, nullptr);
    // Another update replaces the holder's copy; the caller's stays valid.
    CFDictionaryRef after = holder.getProperties();
    // Both dictionaries are still alive here, so different addresses mean two separate copies.
    EXPECT_NE(before, after);
    // A count of 1 means the holder gave up its own reference when it updated; the caller's is the
    // only one left.
    EXPECT_EQ(CFGetRetainCount(before), 1);
    EXPECT_EQ(NameIn(before), "first");
    CFRelease(before);
    CFRelease(after);
}

TEST_F(RegistryPrefsTest, WithoutAServiceNothingIsRead)
{
    JvIORegistryPrefs none(false, 0);
    EXPECT_EQ(none.update(), kIOReturnError);
    EXPECT_EQ(none.getProperties(), nullptr);
    EXPECT_FALSE(none.hasProperties());
    JvIORegistryPrefs notFound(true); // no driver service: nothing found
    EXPECT_EQ(notFound.getService(), 0u);
    EXPECT_EQ(notFound.getProperties(), nullptr);
    // Capturing starts after the constructors, so the message found below comes from the write.
    platform::log::Capture log;
    EXPECT_FALSE(notFound.writePropertiesToStorage()); // nothing to write
    EXPECT_TRUE(log.Contains("JvIORegistryPrefs: Could not create CFData"));
}

TEST_F(RegistryPrefsTest, OlderHolderShowsEachCopyAndWrites)
{
    Publish("first", true);
    // Capturing has to start before the constructor, because the lines expected next are logged
    // while the holder is being built.
    platform::log::Capture log;
    QvIORegistryPrefs older(true);
    EXPECT_TRUE(log.Contains("Prefs: "));
    EXPECT_TRUE(log.Contains("first"));
    CFDictionaryRef properties = older.getProperties();
    EXPECT_EQ(NameIn(properties), "first");
    CFRelease(properties);
    EXPECT_TRUE(older.writeProperties());
    CFDictionaryRef stored = StoredFile(mRoot);
    EXPECT_EQ(NameIn(stored), "first");
    CFRelease(stored);
}

} // namespace
