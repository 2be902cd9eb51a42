/*
 * Checks the device queries that are answered from the shared state block or from the device
 * description. Each test connects or describes a device, edits the block directly and asks again,
 * so answers must follow the block as it is now and not an earlier reading.
 */
#include "drivers/common/commons/tests/CommonsFixture.h"

namespace commons::test {
namespace {

class DeviceState : public CommonsTest {};

TEST_F(DeviceState, WithoutStateBlockTheDeviceIsAbsent)
{
    EXPECT_FALSE(device().isUSB2Device());
    EXPECT_FALSE(device().isRunningStream());
    EXPECT_FALSE(device().isRunningSomewhere());
    EXPECT_EQ(device().getControlsEndpoint(true), nullptr);
    EXPECT_EQ(device().getControlsEndpoint(false), nullptr);
}

TEST_F(DeviceState, HighSpeedFlagOfTheStateBlock)
{
    device().connect(settings(48000, 6, 24, 2, 24), true);
    EXPECT_TRUE(device().isUSB2Device());
    device().block->mHighSpeed = 0;
    EXPECT_FALSE(device().isUSB2Device());
}

TEST_F(DeviceState, RunningStreamNeedsOwnIdentityAndAnOutputRing)
{
    device().connect(settings(48000, 6, 24, 2, 24));
    // A slot other than the first shows that the device looks for its own client ID among the
    // slots. Both the ID and a nonzero output ring must be in the same slot.
    ClientData& slot = device().block->mClients[5];
    slot.mClientID = device().mClientID;
    EXPECT_FALSE(device().isRunningStream()) << "no output ring yet";
    slot.mOutputRing = 0x1000;
    EXPECT_TRUE(device().isRunningStream());
    slot.mClientID = device().mClientID + 1;
    EXPECT_FALSE(device().isRunningStream()) << "another client's ring";
}

TEST_F(DeviceState, ControlsEndpointFollowsModeAndSelector)
{
    device().connect(settings(48000, 6, 24, 2, 24));
    XsControlGroup& group = device().block->mControls.cIn;
    // A nonzero mode gives endpoint 0 whatever the selector says. In mode 0 the lowest set bit is
    // the index, so 0x04 gives 2 and 0x03 gives 0; no bit at all falls back to 0. An empty group
    // has no endpoint.
    struct Case {
        uint32_t count, mode;
        uint8_t selector;
        int expected; // -1: none
    } cases[] = {
        {0, 0, 0x02, -1}, {1, 1, 0x80, 0}, {3, 0, 0x03, 0}, {3, 0, 0x01, 0}, {8, 0, 0x80, 7},
        {3, 0, 0x04, 2},  {3, 0, 0x00, 0}, {2, 0, 0x02, 1},
    };
    for (const Case& c : cases) {
        group.iCount = c.count;
        group.iMode = c.mode;
        group.iSelector = c.selector;
        XsEndpoint* endpoint = device().getControlsEndpoint(true);
        if (c.expected < 0)
            EXPECT_EQ(endpoint, nullptr) << "count " << c.count;
        else
            EXPECT_EQ(endpoint, &group.cEndpoints[c.expected]) << "selector " << int(c.selector);
    }
}

TEST_F(DeviceState, DeviceFamilyTestsUseTheDescription)
{
    EXPECT_FALSE(device().isVarnakFarlink());
    EXPECT_FALSE(device().isVantrelBulkDevice());
    device().describe(APIDeviceInfoBuilder(kVarnakVendorID, 6, 0x0100).configuration());
    EXPECT_TRUE(device().isVarnakFarlink());
}

} // namespace
} // namespace commons::test
