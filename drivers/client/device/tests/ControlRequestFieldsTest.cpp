// The control-request fields are one set of names for the kernel driver and
// the device library: both headers in one program (the kernel's in a source
// of its own), the same request-type byte from each.
#include "drivers/client/device/QvOSXDevice.h"

#include <gtest/gtest.h>

uint8_t KernelSideRequestType(int row);

namespace {

TEST(ControlRequestFieldsTest, BothSidesBuildTheSameRequestTypeByte)
{
    struct Case {
        EDirection direction;
        EDRQ_Level level;
        EDRQ_Recipient recipient;
        uint8_t requestType;
    };
    const Case cases[] = {
        {kDirectionIn, kLevelStandard, kRecipientDevice, 0x80},
        {kDirectionOut, kLevelClass, kRecipientEndpoint, 0x22},
        {kDirectionIn, kLevelVendor, kRecipientInterface, 0xC1},
        {kDirectionOut, kLevelVendor, kRecipientOther, 0x43},
    };
    for (int row = 0; row < int(std::size(cases)); ++row) {
        const Case& c = cases[row];
        EXPECT_EQ(uint8_t(c.direction) | uint8_t(c.level) | uint8_t(c.recipient), c.requestType);
        EXPECT_EQ(KernelSideRequestType(row), c.requestType);
    }
}

} // namespace
