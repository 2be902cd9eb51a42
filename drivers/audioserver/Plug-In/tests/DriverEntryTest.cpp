/*
 * Exercises the driver's entry points, from the factory through interface lookup and reference
 * counting to initialization, by calling them directly and checking return codes, captured log
 * lines and the shared reference count. The fixture puts that count at 1, clears the stored host
 * and restores the default Darwin release before each test, so the expected counts below start
 * from 1. The last test runs the same path through the test host instead of call by call.
 */
#include "drivers/audioserver/Plug-In/tests/DriverFixture.h"

#include "platform/corefoundation/CFOwned.h"
#include "platform/system/Log.h"

namespace {

using audioserver::test::DriverTest;

TEST_F(DriverTest, FactoryAcceptsOnlyTheServerTypeFromDarwin13)
{
    platform::cf::Owned<CFUUIDRef> otherType(CFUUIDCreate(nullptr));
    struct Case {
        const char* release;
        bool serverType;
        bool accepted;
    };
    // The type and the release are refused independently: 19.6.0 fails with the wrong type, 12.6.0
    // with the right one. 9.8.0 guards against comparing releases as text, where "9" sorts after
    // "13" and would pass. "x.1" has no leading number and is refused.
    for (const Case& c : {Case{"19.6.0", false, false}, Case{"12.6.0", true, false}, Case{"9.8.0", true, false},
                          Case{"13.0.0", true, true}, Case{"19.6.0", true, true}, Case{"20.1.0", true, true},
                          Case{"x.1", true, false}}) {
        SCOPED_TRACE(c.release);
        platform::darwin::SetRelease(c.release);
        // A fresh capture per case keeps an earlier case's line from satisfying the check; the
        // entry line is expected on refusals too.
        platform::log::Capture log;
        void* made = JvASPlugInCreate(nullptr, c.serverType ? kAudioServerPlugInTypeUUID : otherType.get());
        EXPECT_EQ(made, c.accepted ? static_cast<void*>(gAudioServerPlugInDriverRef) : nullptr);
        EXPECT_TRUE(log.Contains("JvASPlugInCreate\n"));
        EXPECT_EQ(gAudioServerPlugInDriverRefCount.load(), 1u) << "the factory counts no reference";
    }
    EXPECT_EQ(JvASPlugInCreate(nullptr, nullptr), nullptr);
    ASSERT_NE(JvASPlugInPlugIn::GetInstance(), nullptr);
    EXPECT_EQ(JvASPlugInObjectMap::CopyObjectByObjectID(kAudioObjectPlugInObject), JvASPlugInPlugIn::GetInstance());
    // Gives back the reference taken by the copy above; the plug-in must still be active
    // afterwards.
    JvASPlugInObjectMap::ReleaseObject(JvASPlugInPlugIn::GetInstance());
    EXPECT_TRUE(JvASPlugInPlugIn::GetInstance()->IsActive());
}

TEST_F(DriverTest, QueryInterfaceServesTheTwoInterfacesWithOneReference)
{
    void* out = nullptr;
    EXPECT_EQ(calls().QueryInterface(driver(), CFUUIDGetUUIDBytes(IUnknownUUID), &out), S_OK);
    EXPECT_EQ(out, driver());
    EXPECT_EQ(gAudioServerPlugInDriverRefCount.load(), 2u);
    // Cleared so that the pointer left by the first query cannot pass for the second one's result.
    out = nullptr;
    EXPECT_EQ(calls().QueryInterface(driver(), CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &out),
              S_OK);
    EXPECT_EQ(out, driver());
    EXPECT_EQ(gAudioServerPlugInDriverRefCount.load(), 3u);

    struct Refusal {
        void* driver;
        CFUUIDRef uuid;
        bool place;
        HRESULT result;
        const char* line;
    };
    int notTheDriver = 0;
    platform::cf::Owned<CFUUIDRef> other(CFUUIDCreate(nullptr));
    // Each row spoils one argument and keeps the other two valid, so the result and log line
    // belong to that check alone.
    for (const Refusal& r :
         {Refusal{driver(), other.get(), true, E_NOINTERFACE,
                  "JvASPlugInQueryInterface: requested interface is unsupported"},
          Refusal{driver(), IUnknownUUID, false, kAudioHardwareIllegalOperationError,
                  "JvASPlugInQueryInterface: no place to store the returned interface"},
          Refusal{&notTheDriver, IUnknownUUID, true, kAudioHardwareBadObjectError,
                  "JvASPlugInQueryInterface: bad driver reference"}}) {
        platform::log::Capture log;
        // Starts as neither null nor the driver, so a refusal that stored either would show.
        void* untouched = &notTheDriver;
        EXPECT_EQ(calls().QueryInterface(r.driver, CFUUIDGetUUIDBytes(r.uuid), r.place ? &untouched : nullptr),
                  r.result);
        EXPECT_TRUE(log.Contains(r.line)) << r.line;
        EXPECT_EQ(untouched, &notTheDriver);
        EXPECT_EQ(gAudioServerPlugInDriverRefCount.load(), 3u);
    }
}

TEST_F(DriverTest, ReferenceCountMovesByOneWithinItsLimits)
{
    EXPECT_EQ(calls().AddRef(driver()), 2u);
    EXPECT_EQ(calls().Release(driver()), 1u);
    EXPECT_EQ(calls().Release(driver()), 0u);
    EXPECT_EQ(gAudioServerPlugInDriverRefCount.load(), 0u);
    {
        // A release more than was obtained does not wrap to the ceiling.
        platform::log::Capture log;
        EXPECT_EQ(calls().Release(driver()), 0u);
        EXPECT_TRUE(log.Contains("JvASPlugInRelease: out of references"));
        EXPECT_EQ(gAudioServerPlugInDriverRefCount.load(), 0u);
    }
    // A foreign pointer yields 0 from both calls, the same value as an exhausted count.
    int notTheDriver = 0;
    EXPECT_EQ(calls().AddRef(&notTheDriver), 0u);
    EXPECT_EQ(calls().Release(&notTheDriver), 0u);

    // Set directly, since the ceiling is a state of its own: the count is frozen there, and even a
    // release leaves it unchanged.
    gAudioServerPlugInDriverRefCount = kDriverRefCountCeiling;
    platform::log::Capture log;
    void* out = nullptr;
    EXPECT_EQ(calls().QueryInterface(driver(), CFUUIDGetUUIDBytes(IUnknownUUID), &out), E_NOINTERFACE);
    EXPECT_TRUE(log.Contains("JvASPlugInQueryInterface: the ref count is maxxed out"));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(calls().AddRef(driver()), 0u);
    EXPECT_EQ(calls().Release(driver()), 0u);
    // One line each from AddRef and Release; QueryInterface logs a different message.
    EXPECT_EQ(log.Count("out of references"), 2u);
    EXPECT_EQ(gAudioServerPlugInDriverRefCount.load(), kDriverRefCountCeiling);
}

TEST_F(DriverTest, InitializeStoresTheHostAndStartsDiscovery)
{
    int notTheDriver = 0;
    {
        platform::log::Capture log;
        EXPECT_EQ(calls().Initialize(reinterpret_cast<AudioServerPlugInDriverRef>(&notTheDriver), host.Host()),
                  kAudioHardwareBadObjectError);
        EXPECT_TRUE(log.Contains("JvASPlugInInitialize: bad driver reference"));
        EXPECT_EQ(JvASPlugInPlugIn::GetHost(), nullptr);
        // The error return does not mean nothing happened: the host stays unset, yet discovery has
        // begun.
        EXPECT_TRUE(log.Contains("JvASPlugInPlugIn::_StartDeviceListNotifications 0")) << "started all the same";
    }
    // A new capture, because the rejected call already logged the same discovery line.
    platform::log::Capture log;
    EXPECT_EQ(calls().Initialize(driver(), host.Host()), 0);
    EXPECT_EQ(JvASPlugInPlugIn::GetHost(), host.Host());
    EXPECT_TRUE(log.Contains("JvASPlugInPlugIn::_StartDeviceListNotifications 0"));
}

TEST_F(DriverTest, TheTestHostLoadsTheDriver)
{
    ASSERT_EQ(host.Load(&JvASPlugInCreate), 0);
    EXPECT_EQ(host.Driver(), gAudioServerPlugInDriverRef);
    // The count goes from 1 to 2 on the query and back to 1 on the release.
    EXPECT_EQ(gAudioServerPlugInDriverRefCount.load(), 1u) << "QueryInterface's reference, the instance's released";
    EXPECT_EQ(JvASPlugInPlugIn::GetHost(), host.Host());

    // Major release 12 is below 13, so the factory returns null and a second, empty host ends up
    // without a driver. TearDown restores the release.
    platform::darwin::SetRelease("12.5.0");
    platform::coreaudio::test::PlugInHost old;
    EXPECT_NE(old.Load(&JvASPlugInCreate), 0);
    EXPECT_EQ(old.Driver(), nullptr);
}

} // namespace
