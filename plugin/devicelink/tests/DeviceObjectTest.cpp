// The device object on the device library: finding and opening the
// synthesizer, status, versions, the reopen request after a wake-up, and
// the sizes it chooses.
#include "plugin/devicelink/DeviceLinkSizes.h"
#include "plugin/devicelink/tests/DeviceObjectFixture.h"
#include "platform/coremidi/DriverBundle.h"

#include <gtest/gtest.h>

namespace {

using namespace devicelinktest;
namespace clk = platform::clock;

class DeviceObjectTest : public DeviceObjectFixture {};

TEST_F(DeviceObjectTest, ConnectionCheckOpensTheDeviceAtTheRecordsLocation)
{
    Publish();
    for (int kind = 0; kind <= 4; ++kind)
        EXPECT_TRUE(mLink->getHardwareStatus(kind)) << kind; // closed: every kind is a problem
    ASSERT_TRUE(mLink->initialize());
    TalvoDeviceInstanceInfo elsewhere;
    elsewhere.mLocationID = kLocation + 1;
    EXPECT_FALSE(mLink->isConnected(&elsewhere));
    EXPECT_TRUE(mLink->isConnected(&mRecord));
    EXPECT_TRUE(mLink->isOpened());
    EXPECT_FALSE(mLink->isReady()); // the owner has not resumed
    mLink->resume();
    EXPECT_TRUE(mLink->isReady());
    EXPECT_FALSE(mLink->getHardwareStatus(TalvoDeviceObject::kStatusBandwidth));
    EXPECT_FALSE(mLink->getHardwareStatus(4));
}

} // namespace
