// The demo's initial-synchronisation step on the full-stack rig, run as the
// program runs it: its lines and its result.
#include "tools/demo/InitialSyncDemo.h"

#include "plugin/devicelink/DeviceLinkHooks.h"
#include "platform/system/testing/TempRoot.h"
#include "tools/demo/tests/DemoOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The test program's process-wide lock of the device objects.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

TEST(InitialSyncDemoTest, PrintsTheStatusBanksProgressTimesVersionTemplateBrowserPatchAndPanelEdit)
{
    platform::test::TempRoot root;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const demo::InitialSyncResult result = demo::ShowInitialSync(out);
    // Closes the file as well as reading it, so out is finished here; the whole text then goes
    // with each failed check on it.
    const std::string text = demotest::ReadAndClose(out);

    EXPECT_TRUE(result.ok) << text;
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(30, result.banks);
    EXPECT_EQ(127, result.progress);
    EXPECT_GT(result.virtualNs, 0u);
    EXPECT_NE(text.find("status code: 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("device banks: 30 (equal to the synthesizer's)\n"), std::string::npos) << text;
    // Only the end of the progress line is fixed; the value it starts from is left open.
    EXPECT_NE(text.find(" to 127\n"), std::string::npos) << text;
    EXPECT_NE(text.find("initial sync: "), std::string::npos) << text;
    // The expected line is built from the result, so printed text and returned value must agree.
    // An empty version would still match a line with nothing after the colon, which the next check
    // rules out.
    EXPECT_NE(text.find("ZNOS version: " + result.version + "\n"), std::string::npos) << text;
    EXPECT_FALSE(result.version.empty());
    EXPECT_EQ(33, result.templateRecords);
    EXPECT_NE(text.find("remote template 3: 33 records received by the synthesizer\n"), std::string::npos) << text;
    // An empty name would match a line with '' in the search below, so it is excluded first.
    EXPECT_FALSE(result.bankPatch.empty());
    EXPECT_NE(text.find("browser patch: '" + result.bankPatch + "' in the synthesizer's edit buffer of part 1\n"),
              std::string::npos)
        << text;
    // The value sent is not fixed here; the equality check lets the same number stand in both
    // places of the expected line.
    const std::string sent = std::to_string(result.panelSent);
    EXPECT_EQ(result.panelSent, result.panelValue);
    EXPECT_NE(text.find("panel edit: Filter 1/Cutoff of part 2 turned to " + sent +
                        " on the synthesizer, the model shows " + sent + "\n"),
              std::string::npos)
        << text;
}

} // namespace
