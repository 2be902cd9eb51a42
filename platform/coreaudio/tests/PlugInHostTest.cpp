/*
 * Checks the test plug-in host by driving it from both sides. A toy driver with static state
 * stands in for a plug-in: the host calls its factory, asks the result for the driver interface
 * and initialises it, and the test then reads what the toy recorded. The second test plays the
 * driver, calling through the host's own function table and reading back the notices, requests and
 * stored values the host kept.
 */
#include "platform/coreaudio/testing/PlugInHost.h"

#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFOwned.h"
#include "platform/corefoundation/CFString.h"

#include <gtest/gtest.h>

namespace {

using platform::coreaudio::test::PlugInHost;
using platform::cf::Owned;

// A toy driver: counts its references and keeps the host it was given.
struct ToyDriver {
    // The toy has no instance: a driver reference is the address of a pointer to the function
    // table, so &sTablePtr serves as the object and the callbacks ignore their first argument.
    static AudioServerPlugInDriverInterface sTable;
    static AudioServerPlugInDriverInterface* sTablePtr;
    // Static, so the count carries over between loads in one process; it starts at 1 for the
    // reference the factory hands out.
    static ULONG sRefs;
    static AudioServerPlugInHostRef sHost;
    static CFUUIDRef sAskedType;

    static void* Factory(CFAllocatorRef, CFUUIDRef type)
    {
        sAskedType = type;
        return &sTablePtr;
    }
    static HRESULT QueryInterface(void*, REFIID uuid, LPVOID* out)
    {
        // The requested ID arrives as raw bytes, so it is turned into a UUID object for CFEqual;
        // Owned releases that object on return.
        Owned<CFUUIDRef> asked(CFUUIDCreateFromUUIDBytes(nullptr, uuid));
        if (!CFEqual(asked.get(), kAudioServerPlugInDriverInterfaceUUID))
            return E_NOINTERFACE;
        // A successful query hands out a new reference, which the host must give back separately
        // from the factory's.
        ++sRefs;
        *out = &sTablePtr;
        return S_OK;
    }
    static ULONG AddRef(void*) { return ++sRefs; }
    static ULONG Release(void*) { return --sRefs; }
    static OSStatus Initialize(AudioServerPlugInDriverRef, AudioServerPlugInHostRef host)
    {
        sHost = host;
        return 0;
    }
};
AudioServerPlugInDriverInterface ToyDriver::sTable = [] {
    // Entries not set below stay null, so the toy suits only a load that calls no more than these
    // four functions.
    AudioServerPlugInDriverInterface table{};
    table.QueryInterface = &ToyDriver::QueryInterface;
    table.AddRef = &ToyDriver::AddRef;
    table.Release = &ToyDriver::Release;
    table.Initialize = &ToyDriver::Initialize;
    return table;
}();
AudioServerPlugInDriverInterface* ToyDriver::sTablePtr = &ToyDriver::sTable;
ULONG ToyDriver::sRefs = 1;
AudioServerPlugInHostRef ToyDriver::sHost = nullptr;
CFUUIDRef ToyDriver::sAskedType = nullptr;

// A factory that makes no instance, for the failing load.
void* NoDriver(CFAllocatorRef, CFUUIDRef) { return nullptr; }

TEST(PlugInHostTest, LoadsLikeTheServer)
{
    PlugInHost host;
    ASSERT_EQ(host.Load(&ToyDriver::Factory), 0);
    EXPECT_TRUE(CFEqual(ToyDriver::sAskedType, kAudioServerPlugInTypeUUID));
    EXPECT_EQ(host.Driver(), reinterpret_cast<AudioServerPlugInDriverRef>(&ToyDriver::sTablePtr));
    // The count goes from 1 at the factory to 2 in QueryInterface and back to 1 by one Release.
    EXPECT_EQ(ToyDriver::sRefs, 1u) << "the instance's own reference is given back after QueryInterface";
    EXPECT_EQ(ToyDriver::sHost, host.Host());

    // A failed load must report the error and leave no driver behind.
    PlugInHost empty;
    EXPECT_EQ(empty.Load(&NoDriver), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(empty.Driver(), nullptr);
}

TEST(PlugInHostTest, RecordsNoticesAndRequestsAndKeepsStorage)
{
    PlugInHost host;
    const AudioServerPlugInHostInterface& calls = *host.Host();
    AudioObjectPropertyAddress addresses[2] = {{kAudioObjectPropertyOwnedObjects, kAudioObjectPropertyScopeGlobal, 0},
                                               {kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal, 0}};
    // One call with two addresses must become one notice holding both, not two notices.
    EXPECT_EQ(calls.PropertiesChanged(host.Host(), 1, 2, addresses), 0);
    int info = 0;
    EXPECT_EQ(calls.RequestDeviceConfigurationChange(host.Host(), 32, 4, &info), 0);
    ASSERT_EQ(host.Notices().size(), 1u);
    EXPECT_EQ(host.Notices()[0].objectID, 1u);
    ASSERT_EQ(host.Notices()[0].addresses.size(), 2u);
    EXPECT_EQ(host.Notices()[0].addresses[1].mSelector, kAudioPlugInPropertyDeviceList);
    ASSERT_EQ(host.ConfigurationRequests().size(), 1u);
    EXPECT_EQ(host.ConfigurationRequests()[0].info, &info);

    int32_t seven = 7;
    Owned<CFNumberRef> value(CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven));
    EXPECT_EQ(calls.WriteToStorage(host.Host(), CFSTR("key"), value.get()), 0);
    // Writing null is refused rather than taken as a delete; the read below still finds the 7.
    EXPECT_EQ(calls.WriteToStorage(host.Host(), CFSTR("key"), nullptr), kAudioHardwareIllegalOperationError);
    CFPropertyListRef read = nullptr;
    EXPECT_EQ(calls.CopyFromStorage(host.Host(), CFSTR("key"), &read), 0);
    // Takes over the copied reference, so that read can be used again for the next call.
    Owned<CFPropertyListRef> owned(read);
    EXPECT_TRUE(CFEqual(read, value.get()));
    // A missing key counts as success with a null value; read still held the old pointer, so the
    // null shows that the host wrote it.
    EXPECT_EQ(calls.CopyFromStorage(host.Host(), CFSTR("missing"), &read), 0);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(calls.DeleteFromStorage(host.Host(), CFSTR("key")), 0);
    EXPECT_EQ(host.StoredCount(), 0u);

    // From here on storage calls report the given error, even for a write that succeeded before.
    host.FailStorage(kAudioHardwareUnspecifiedError);
    EXPECT_EQ(calls.WriteToStorage(host.Host(), CFSTR("key"), value.get()), kAudioHardwareUnspecifiedError);
}

} // namespace
