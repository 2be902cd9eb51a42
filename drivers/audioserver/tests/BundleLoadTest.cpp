// The driver's binary, loaded by the test host the way the Core Audio server
// loads it: only the factory is visible, and through it the whole driver.
#include "cmake/BuildPaths.h"
#include "platform/coreaudio/testing/PlugInHost.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

using platform::coreaudio::test::PlugInHost;

AudioObjectPropertyAddress Global(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
}

TEST(BundleLoadTest, ServerLoadsTheDriverThroughItsFactory)
{
    PlugInHost host;
    // Goes through the built binary and the factory's name instead of linking the driver, so a
    // factory missing from the binary fails here.
    ASSERT_EQ(host.LoadBinary(TALVO_AUDIOSERVER_BINARY, "JvASPlugInCreate"), 0);
    AudioServerPlugInDriverInterface& calls = host.Calls();

    UInt32 classID = 0;
    UInt32 size = 0;
    auto address = Global(kAudioObjectPropertyClass);
    ASSERT_EQ(calls.GetPropertyData(host.Driver(), kAudioObjectPlugInObject, 0, &address, 0, nullptr, 4, &size,
                                    &classID),
              0);
    EXPECT_EQ(classID, kAudioPlugInClassID);
    address = Global(kAudioPlugInPropertyDeviceList);
    EXPECT_EQ(calls.GetPropertyDataSize(host.Driver(), kAudioObjectPlugInObject, 0, &address, 0, nullptr, &size), 0);
    // The size is that of an array of object IDs, so 0 bytes means an empty device list.
    EXPECT_EQ(size, 0u) << "no synthesizer yet";
    // The host already holds one reference from loading. The pair goes to 2 and back to 1, which
    // leaves the host's own in place.
    EXPECT_EQ(calls.AddRef(host.Driver()), 2u);
    EXPECT_EQ(calls.Release(host.Driver()), 1u);
}

TEST(BundleLoadTest, OnlyTheFactoryIsExported)
{
    // RTLD_NOW resolves every function at once, so an unresolved one fails the load here and not
    // at its first call.
    void* binary = dlopen(TALVO_AUDIOSERVER_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(binary, nullptr) << dlerror();
    EXPECT_NE(dlsym(binary, "JvASPlugInCreate"), nullptr);
    EXPECT_EQ(dlsym(binary, "gAudioServerPlugInDriverRef"), nullptr);
    // A C++ member function under its mangled name, the form in which it would be visible if the
    // driver's internals were exported.
    EXPECT_EQ(dlsym(binary, "_ZN19JvASPlugInObjectMap15GetNextObjectIDEv"), nullptr);
    PlugInHost host;
    // An unknown factory name must give an error status, not a loaded driver.
    EXPECT_EQ(host.LoadBinary(TALVO_AUDIOSERVER_BINARY, "NoSuchFactory"), kAudioHardwareIllegalOperationError);
}

} // namespace
