// The demo's Control Center tasks leg on the full-stack rig, as the program
// runs it: the backup file it leaves below the root and what it prints.
#include "tools/demo/ControlCenterTasksDemo.h"

#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"
#include "tools/demo/tests/DemoOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// The device link's global lock: one device user in this program.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

TEST(ControlCenterTasksDemoTest, BacksUpRestoresInstallsAndReboots)
{
    platform::test::TempRoot root;
    ::setenv("HOME", "/Users/demo", 1);
    ASSERT_TRUE(platform::fs::MakeFolders("/Users/demo"));
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // The release package with its system banks and one sound bank keeps the
    // installation short; the leg is otherwise the program's.
    const demo::ControlCenterTasksResult result =
        demo::ShowControlCenterTasks(out, talvo::test::ReleasePackage::Bytes(2, 1, 0));
    const std::string text = demotest::ReadAndClose(out);

    EXPECT_TRUE(result.ok) << text;
    // The backup of a Talvo ZN with 26 ROM banks, kept below the demo root.
    EXPECT_EQ(result.backupPath, root.Host("/Users/demo/Documents/Demo.tznbackup"));
    EXPECT_EQ(result.backupBytes, 2162784u);
    EXPECT_EQ(std::filesystem::file_size(result.backupPath), 2162784u);
    // Its RAM and multi banks (the factory ROM banks are built, not read)
    // equal the synthesizer's memory.
    EXPECT_EQ(result.banksMatchingMemory, 7);
    for (const char* expected :
         {"control center: backup matches the synthesizer's memory (7 banks read from it)\n",
          "control center: restore: result 0\n", "Writing OS Bank 1/",
          "control center: installing ZNOS 1.1.0 (",
          "control center: Talvo ZN (Demo) successfully updated.  Hit OK to reboot device.\n",
          "control center: rebooted into normal operation: yes\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

} // namespace
