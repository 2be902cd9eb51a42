// The application's start-up on its real resources (copied into a bundle
// below a temporary root) with packages made by the test builder.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/tests/AppBundle.h"
#include "controlcenter/app/DeviceManager.h"
#include "controlcenter/rombridge/RepoParameter.h"
#include "controlcenter/app/ProgramEntry.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Expression.h"
#include "controlcenter/engine/Parameter.h"
#include "platform/system/Log.h"
#include "platform/system/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>

// Boots and shuts down the whole application inside one test process, once per scenario. A test
// first arranges what the boot will find below the temporary root (a good payload, a bad one or
// none, the engine description, a rival process), then runs the boot and judges it by its return
// value, the alert titles and sometimes the log. After a successful boot the engine's parameters
// are driven directly, and the bound expressions are read back. Shutdown is expected to succeed
// after a failed boot as well as after a good one.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

using namespace apptest;
using Startup = AppBundle;

TEST_F(Startup, BindsTheEngineReadsThePayloadAndClaimsTheDevices)
{
    ASSERT_TRUE(root.WriteFile(kPayload, GoodPackage()));
    ControlCenterApp app;
    ASSERT_TRUE(app.Bootup(true)) << log.Text();
    EXPECT_TRUE(AlertTitles().empty());

    // The enumerators serve as indices from 0, so the number in a failure message is the
    // enumerator whose path found nothing in the engine.
    for (int i = 0; i < ControlCenterApp::kNumBound; ++i)
        EXPECT_NE(app.GetBound(ControlCenterApp::Bound(i)), nullptr) << "parameter " << i;
    for (int i = 0; i < ControlCenterApp::kNumShould; ++i)
        EXPECT_NE(app.GetShould(ControlCenterApp::Should(i)), nullptr) << "expression " << i;

    EXPECT_STREQ(app.GetAppVersion(), (std::string("Version 5.0.0.12\n") + ControlCenterApp::kCopyright).c_str());
    EXPECT_STREQ(app.GetFirmwares().mModels[kProductZN2].mVersion, "5.0.2 (ZN2)");
    EXPECT_EQ(app.GetDevice().GetScreenCount(TalvoZNDevice::kConnected), 0u); // given with the active device

    // The ROM target's patch list follows "NotBusy".
    RepoParameter* patches = app.GetROMTargetPatches();
    // Fatal, because the pointer is dereferenced on the next line.
    ASSERT_NE(patches, nullptr);
    EXPECT_TRUE(patches->IsEnabled(0));
    // No idle tick runs between setting the parameter and the check, so the patch list has to
    // follow within the SetValue call itself.
    app.GetBound(ControlCenterApp::kBusy)->SetValue(0, 1, 0);
    EXPECT_FALSE(patches->IsEnabled(0));
    app.GetBound(ControlCenterApp::kBusy)->SetValue(0, 0, 0);
    EXPECT_TRUE(patches->IsEnabled(0));

    EXPECT_TRUE(gTalvoDeviceManager.IsMaster());
    EXPECT_TRUE(app.Shutdown());
    EXPECT_EQ(app.GetEngine(), nullptr);
}

TEST_F(Startup, EachShouldExpressionNeedsItsInputsAReadyDeviceAndNoBusy)
{
    ASSERT_TRUE(root.WriteFile(kPayload, GoodPackage()));
    ControlCenterApp app;
    EXPECT_TRUE(app.Bootup(true));
    Morvex::LogicEngine::Core* engine = app.GetEngine();
    // The expressions alone, without the operations the application starts
    // on them.
    for (int i = 0; i < ControlCenterApp::kNumShould; ++i)
        app.GetShould(ControlCenterApp::Should(i))->RemoveSink(&app);
    // Writes value index 0, the same index the results are read from below.
    auto set = [&](const char* path, int value) { engine->GetParameter(path)->SetValue(0, value, 0); };
    struct Case {
        ControlCenterApp::Should should;
        std::vector<std::pair<const char*, int>> inputs;
    } cases[] = {
        {ControlCenterApp::kShouldBackup,
         {{"ControlCenter/TalvoZN/BackupRestore", 1}, {"ControlCenter/TalvoZN/ChoosePathOK", 1},
          {"ControlCenter/TalvoZN/BackupRestoreOK", 1}}},
        {ControlCenterApp::kShouldRestore,
         {{"ControlCenter/TalvoZN/BackupRestore", 2}, {"ControlCenter/TalvoZN/ChoosePathOK", 1},
          {"ControlCenter/TalvoZN/BackupRestoreOK", 1}}},
        {ControlCenterApp::kShouldInstall, {{"ControlCenter/TalvoZN/Install", 1}}},
        {ControlCenterApp::kShouldBurnROM,
         {{"ControlCenter/TalvoZN/ROMSource", 1}, {"ControlCenter/TalvoZN/ROMTarget", 1},
          {"ControlCenter/TalvoZN/BurnROMOK", 1}}},
        {ControlCenterApp::kShouldDoFactoryRestore, {{"ControlCenter/TalvoZN/FactoryRestoreTrigger", 1}}},
        {ControlCenterApp::kShouldSetName, {{"ControlCenter/TalvoZN/SetNameTrigger", 1}}},
    };
    // Each round starts and ends with its inputs, Busy and DeviceOK at 0. Backup and restore share
    // all three paths, so a leftover value would leak into the next case.
    for (const Case& c : cases) {
        Morvex::LogicEngine::Expression* should = app.GetShould(c.should);
        set("ControlCenter/TalvoZN/DeviceOK", 1);
        // Leaves out one input at a time with the device ready. For backup the three passes set
        // (0,1,1), (1,0,1) and (1,1,0); a case with a single input gets one pass with that input
        // at 0.
        for (size_t missing = 0; missing < c.inputs.size(); ++missing) {
            for (size_t i = 0; i < c.inputs.size(); ++i)
                set(c.inputs[i].first, i == missing ? 0 : c.inputs[i].second);
            EXPECT_EQ(should->GetLastResult(0), 0) << c.should << " without " << c.inputs[missing].first;
        }
        // The last pass above left the final input at 0, so all of them are set again.
        for (const auto& [path, value] : c.inputs)
            set(path, value);
        EXPECT_NE(should->GetLastResult(0), 0) << c.should;
        // Exactly one operation is asked for at a time.
        for (int other = 0; other < ControlCenterApp::kNumShould; ++other)
            if (other != c.should) {
                // Backup and restore differ only in BackupRestore being 1 or 2; this check catches
                // an expression that merely tests it for non-zero.
                EXPECT_EQ(app.GetShould(ControlCenterApp::Should(other))->GetLastResult(0), 0) << c.should << other;
            }
        set("ControlCenter/TalvoZN/Busy", 1);
        EXPECT_EQ(should->GetLastResult(0), 0) << c.should << " while busy";
        set("ControlCenter/TalvoZN/Busy", 0);
        set("ControlCenter/TalvoZN/DeviceOK", 0);
        // Busy is already back at 0, so the missing device alone must account for the result.
        EXPECT_EQ(should->GetLastResult(0), 0) << c.should << " without a device";
        for (const auto& [path, value] : c.inputs)
            set(path, 0);
    }
    EXPECT_TRUE(app.Shutdown());
}

TEST_F(Startup, APayloadThatIsMissingEmptyOrCorruptEndsTheBootWithItsMessage)
{
    // `write` separates an absent file from one of zero length, as `bytes` is empty for both. "no
    // images" is a package from the builder whose one entry is no firmware, and it must give the
    // same message as plain garbage.
    struct Case {
        const char* name;
        bool write;
        std::string bytes;
        const char* alert;
    } cases[] = {
        {"missing", false, "", "Could not open firmware payload"},
        {"empty", true, "", "Could not open firmware payload"},
        {"no images", true, FirmwarePackageBuilder().AddEntry("Welcome.htm", "x").Bytes(), "Corrupt firmware payload"},
        {"no contents", true, "garbage bytes", "Corrupt firmware payload"},
    };
    for (const Case& c : cases) {
        // The rounds share one root, so the previous payload has to go; removing a file that does
        // not exist is no error here.
        std::filesystem::remove(root.Host(kPayload));
        if (c.write) {
            ASSERT_TRUE(root.WriteFile(kPayload, c.bytes));
        }
        ControlCenterApp app;
        EXPECT_FALSE(app.Bootup(true)) << c.name;
        EXPECT_EQ(AlertTitles(), std::vector<std::string>{c.alert}) << c.name;
        EXPECT_TRUE(app.Shutdown());
    }
}

TEST_F(Startup, DevicesClaimedByAnotherProcessEndTheBoot)
{
    // With a good payload in place, the claimed devices are what stops the boot.
    ASSERT_TRUE(root.WriteFile(kPayload, GoodPackage()));
    // `ready` carries the child's result to the parent, `release` the parent's permission to exit
    // to the child.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t owner = platform::test::ForkChild([&] {
        TalvoDeviceManager other;
        const char ok = other.Initialize("Talvo Plug-in", "1.0") ? 1 : 0;
        // The byte is sent even when the claim failed, as 0, so the parent's read returns and its
        // assertion on `claimed` reports the failure instead of hanging.
        if (::write(ready[1], &ok, 1) != 1)
            return 2;
        char done = 0;
        // Blocks here so that `other` stays alive, and with it the claim, while the parent boots.
        // The returned number is what WaitChild yields: 0 after the release byte, 2 or 3 when a
        // pipe failed.
        return ::read(release[0], &done, 1) == 1 ? 0 : 3;
    });
    char claimed = 0;
    // Waits until the child has made its claim; without this the parent could boot first and
    // succeed.
    ASSERT_EQ(::read(ready[0], &claimed, 1), 1);
    ASSERT_EQ(claimed, 1);

    ControlCenterApp app;
    EXPECT_FALSE(app.Bootup(true));
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{"Device not available"});
    EXPECT_TRUE(app.Shutdown());

    const char done = 1;
    ASSERT_EQ(::write(release[1], &done, 1), 1);
    EXPECT_EQ(platform::test::WaitChild(owner), 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
}

TEST_F(Startup, TheProgramAnswersZeroWhenItsBootFails)
{
    // No payload was written, so the boot fails, yet the exit code stays 0: only the alert and the
    // log tell of the failure.
    EXPECT_EQ(RunControlCenter(), 0);
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{"Could not open firmware payload"});
    EXPECT_TRUE(log.Contains("CMorvexApp bootup failed\n"));
}

TEST_F(Startup, WithoutTheEngineDescriptionTheBootFailsWithoutMessage)
{
    // Rules out the payload alerts, leaving the removed Engine.xml as the cause; this failure
    // shows only in Bootup's return value, with no alert.
    ASSERT_TRUE(root.WriteFile(kPayload, GoodPackage()));
    std::filesystem::remove(root.Host(kBundle + "/Contents/Resources/Engine.xml"));
    ControlCenterApp app;
    EXPECT_FALSE(app.Bootup(true));
    EXPECT_TRUE(AlertTitles().empty());
    EXPECT_TRUE(app.Shutdown());
}

} // namespace
