// The demo's Control Center step on the full-stack rig, run as the program
// runs it.
#include "tools/demo/ControlCenterDemo.h"

#include "platform/system/testing/TempRoot.h"
#include "tools/demo/tests/DemoOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

// The device link's global lock: one device user in this program.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

TEST(ControlCenterDemoTest, BootsTheListedSynthesizerWritesTheWindowAndQuits)
{
    platform::test::TempRoot root;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const demo::ControlCenterResult result = demo::ShowControlCenter(TALVO_CC_BUNDLE_SOURCE, out);
    const std::string text = demotest::ReadAndClose(out);

    EXPECT_TRUE(result.ok) << text;
    EXPECT_EQ(result.row, "Studio (Talvo ZN), Ready");
    EXPECT_NE(text.find("boot: Talvo is ready (progress 100 %)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("control center: quit, exit code 0\n"), std::string::npos) << text;
    EXPECT_EQ(result.pngPath, root.Host("/control-center.png"));
    std::ifstream png(result.pngPath, std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

} // namespace
