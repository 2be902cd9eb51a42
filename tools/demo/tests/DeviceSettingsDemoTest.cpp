// The demo's device-settings step as the program runs it.
#include "tools/demo/DeviceSettingsDemo.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceSettingsDemoTest, SettingsAndAVolumeReachTheDevices)
{
    const demo::DeviceSettingsDemoResult r = demo::ShowDeviceSettings();
    ASSERT_TRUE(r.ok) << r.line;
    EXPECT_EQ(r.firmwareVersion, 0x02010307u); // bytes 7, 2, 13
    EXPECT_EQ(r.clockSource, 1u);
    EXPECT_EQ(r.lockRate, 48000u);
    EXPECT_EQ(r.volumeRead, -6 * 256);
    EXPECT_EQ(r.line.rfind("device settings:", 0), 0u);
}

} // namespace
