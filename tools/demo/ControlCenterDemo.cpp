/*
 * Runs the Control Center application against a simulated synthesizer with no user present, and
 * succeeds when the window's picture was written and the exit code is 0. ShowControlCenter
 * installs the bundle, fills the synthesizer's flash, plugs it in and hands control to the
 * application's run loop. From there DemoApp does its work from idle ticks, moving from confirming
 * the chooser's row, through waiting for the boot, to taking the picture and quitting.
 * ShowControlCenterProgram starts the step as a separate process instead.
 */
#include "tools/demo/ControlCenterDemo.h"
#include "tools/demo/OwnProcess.h"

#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/Window.h"
#include "controlcenter/app/testing/AppInstall.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "platform/carbon/MacWindows.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/system/FileRoot.h"
#include "platform/system/HostClock.h"
#include "platform/system/WallClock.h"
#include "sim/rig/AudioServerActivation.h"
#include "sim/rig/FullStackRig.h"
#include "sim/talvo/FlashContent.h"
#include "sim/talvo/VendorProtocol.h"

#include <cstdlib>
#include <string>
#include "platform/system/Log.h"

namespace demo {

namespace {

constexpr uint64_t kGiveUpNs = 60 * platform::clock::kNsPerSec;
constexpr const char* kPicture = "/control-center.png";

// The application as the user drives it: each idle tick after the
// application's own looks at the window and answers.
class DemoApp : public ControlCenterApp {
public:
    DemoApp(std::FILE* out, ControlCenterResult& result, bool keepWindow)
        : mOut(out), mResult(result), mKeepWindow(keepWindow)
    {
    }

    void Idle() override
    {
        ControlCenterApp::Idle();
        // The 60 seconds count from the first idle tick, so installing the bundle and plugging in
        // do not use them up. Zero means not started yet.
        if (!mStart)
            mStart = platform::clock::Now();
        // Printed before the quitting test, so boot lines still appear while the window is kept
        // open or the quit command is pending.
        PrintNewBootLines();
        if (mQuitting)
            return;
        // Tested ahead of the other branches, so the limit covers both the wait for a chooser row
        // and the wait for the boot. After a timeout mResult.ok is still false.
        if (platform::clock::Now() - mStart > kGiveUpNs) {
            std::fprintf(mOut, "control center: no synthesizer became ready\n");
            Quit();
        } else if (!mConfirmed) {
            ConfirmWhenListed();
        } else if (GetBootState() == 6 && !IsBootRunning()) {
            Finish();
        }
    }

private:
    int Value(const char* path) { return GetEngine()->GetParameter(path)->GetValue(0); }
    const char* Text(const char* path) { return GetEngine()->GetParameter(path)->GetValueText(0); }

    void ConfirmWhenListed()
    {
        if (Value("ControlCenter/SelectTalvo/NumTalvoes") < 1)
            return;
        mResult.row = std::string(Text("ControlCenter/SelectTalvo/Row0TalvoName")) + " (" +
                      Text("ControlCenter/SelectTalvo/Row0TalvoTypeName") + "), " +
                      Text("ControlCenter/SelectTalvo/Row0NeedsUpdate");
        std::fprintf(mOut, "chooser: row 0: %s\n", mResult.row.c_str());
        // Set before the parameter is written, so an idle tick arriving during SetValue would not
        // confirm the row twice.
        mConfirmed = true;
        GetEngine()->GetParameter("ControlCenter/SelectTalvo/SelectTalvoOK")->SetValue(0, 1, 0);
    }
    // Each new line of the boot log once, repeats of a waiting step left out.
    void PrintNewBootLines()
    {
        const auto& lines = GetBootupLog();
        // mPrinted keeps its place between ticks, which relies on the log only growing. Only
        // adjacent repeats are dropped: A, A, B prints A, B, while A, B, A prints all three.
        for (; mPrinted < lines.size(); ++mPrinted) {
            if (mPrinted > 0 && lines[mPrinted] == lines[mPrinted - 1])
                continue;
            std::string line = lines[mPrinted];
            while (!line.empty() && line.back() == '\n')
                line.pop_back();
            // The percentage is read at printing time, so several lines printed in one tick show
            // the same or a later progress than when they were logged.
            std::fprintf(mOut, "boot: %s (progress %d %%)\n", line.c_str(), Value("ControlCenter/TalvoZN/Progress"));
        }
    }
    void Finish()
    {
        std::fprintf(mOut, "control center: tab %d, device name \"%s\"\n", Value("ControlCenter/Tabs/ActiveTab"),
                     Text("ControlCenter/TalvoZN/SetNameString"));
        // This runs in the application's part of the window's tick, before
        // the window draws what the tick changed: drawn first, the picture
        // is the page the user sees, not the one drawn a tick before.
        GetMainWindow()->idle();
        if (platform::carbon::WriteWindowPNG(GetSystemWindow(), kPicture)) {
            mResult.pngPath = platform::fs::Host(kPicture);
            std::fprintf(mOut, "control center: main window written to %s\n", mResult.pngPath.c_str());
        }
        mResult.ok = !mResult.pngPath.empty();
        // Without DISPLAY the request to keep the window is ignored and the application quits as
        // usual.
        if (mKeepWindow && std::getenv("DISPLAY")) {
            std::fprintf(mOut, "control center: the window stays open on %s until you quit (close it or choose "
                               "Quit)\n",
                         std::getenv("DISPLAY"));
            // The program now waits for the user, so buffered output would otherwise stay unseen
            // until it ends.
            std::fflush(mOut);
            mQuitting = true; // the user quits
            return;
        }
        Quit();
    }
    void Quit()
    {
        // The command is only posted here, and Idle may run again before the loop ends; the flag
        // keeps those ticks from finishing or quitting a second time.
        mQuitting = true;
        platform::log::LogIfRefused(platform::carbon::PostWindowCommand(GetSystemWindow(), kHICommandQuit), "PostWindowCommand");
    }

    std::FILE* mOut;
    // Refers to the caller's result, which must outlive this object.
    ControlCenterResult& mResult;
    bool mKeepWindow;
    uint64_t mStart = 0;
    size_t mPrinted = 0;
    bool mConfirmed = false;
    bool mQuitting = false;
};

} // namespace

ControlCenterResult ShowControlCenter(const std::string& bundleSource, std::FILE* out, bool keepWindow)
{
    ControlCenterResult result;
    std::fprintf(out, "\nControl Center\n");
    if (!apptest::InstallApplication(bundleSource)) {
        std::fprintf(out, "control center: the application could not be installed\n");
        return result;
    }
    platform::cf::SetMainBundlePath(apptest::kBundle);
    Morvex::IO::test::ScopedThisBundle bundle(apptest::kBundle);

    sim::rig::RigOptions options;
    options.mode = sim::rig::ServiceMode::Threads;
    options.plugSynthesizer = false;
    sim::rig::FullStackRig rig(options);
    // The wall clock follows the rig's virtual time.
    platform::wallclock::ScopedDate date(1772888700, "CET-1");
    sim::VendorOptions vendorOptions;
    vendorOptions.timings = sim::VendorTimings::Fast();
    auto vendor = sim::VendorProtocol::Install(rig.Synth(), vendorOptions);
    sim::FactoryContent content;
    content.info.serial = "DR000000042";
    content.info.name = "Studio";
    // The serial and name are written to flash before the synthesizer is plugged in, so they are
    // already there when it is first queried.
    vendor->WithFlash([&](sim::FlashMemory& flash) {
        content.WriteTo(flash);
        return true;
    });
    sim::rig::AudioServerActivation activation({48000, 6, 24, 2, 24, 0});
    rig.PlugSynthesizer(1);
    rig.Run(300);

    DemoApp app(out, result, keepWindow);
    const int code = app.Run(0, nullptr);
    app.Terminate();
    std::fprintf(out, "control center: quit, exit code %d\n", code);
    // The application gave up its registry's claim and client when it
    // quit; the synthesizer goes with the rig.
    platform::log::LogIfFailed(rig.Unplug(rig.SynthId()), "Unplug");
    rig.Run(300);
    // Finish has set ok through the reference given to DemoApp; a non-zero exit code still turns
    // it into a failure.
    result.ok = result.ok && code == 0;
    return result;
}

bool ShowControlCenterProgram(const char* program, bool keepWindow)
{
    return RunLegInOwnProcess(program, "--control-center-app", platform::fs::Root() + "/control-center",
                              "Control Center", keepWindow ? "--window" : nullptr);
}

} // namespace demo
