// The demo's remote-device step on the full-stack rig: each model's remote
// device builds from the bundle's definitions and opens the real device link
// once; the four-part model queues four INIT dumps, the others sixteen.
#include "tools/demo/RemoteDeviceDemo.h"

#include "plugin/devicelink/DeviceLinkHooks.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The test program's process-wide lock of the device objects.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

TEST(RemoteDeviceDemoTest, EveryModelBuildsWithTheRealDeviceLink)
{
    platform::test::TempRoot root;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const demo::RemoteDeviceResult result = demo::ShowRemoteDevice(out);
    std::rewind(out);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);

    EXPECT_EQ(std::string(line).rfind("remote device: Talvo ZN: ", 0), 0u) << line;
    EXPECT_NE(std::string(line).find("midimessages"), std::string::npos) << line;
    EXPECT_TRUE(result.ok);
    ASSERT_EQ(result.models.size(), 3u);
    const int parts[] = {16, 4, 16};
    for (size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(result.models[n].initDumps, parts[n]) << result.models[n].model;
        EXPECT_EQ(result.models[n].automationSlots, 6 * parts[n]) << result.models[n].model;
        EXPECT_TRUE(result.models[n].linkOpen) << result.models[n].model;
    }
}

} // namespace
