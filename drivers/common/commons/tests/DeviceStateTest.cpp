#include "drivers/common/commons/tests/CommonsFixture.h"

namespace commons::test {
namespace {

class DeviceState : public CommonsTest {};

TEST_F(DeviceState, WithoutStateBlockTheDeviceIsAbsent)
{
    EXPECT_FALSE(device().isUSB2Device());
    EXPECT_FALSE(device().isRunningStream());
    EXPECT_EQ(device().getControlsEndpoint(true), nullptr);
}

} // namespace
} // namespace commons::test
