/*
 * Lets an installer pane update a simulated synthesizer in virtual time and prints what its page
 * shows. ShowInstallerPane starts the program again with a flag, and RunInstallerPaneLeg does the
 * work in that process. The leg places the bundle and a firmware package, plugs in the
 * synthesizer, loads the bundle and enters its page. From then on the polling closure look reads
 * the page's texts while time is driven forward, until the page reports the end and its threads
 * are gone.
 */
#include "tools/demo/InstallerPaneDemo.h"
#include "cmake/BuildPaths.h"
#include "tools/demo/OwnProcess.h"
#include "tools/demo/ProgressLine.h"

#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "installer/update/testing/ThreadClock.h"
#include "platform/carbon/Multiprocessing.h"
#include "platform/cocoa/NSThread.h"
#include "platform/installer/testing/FakeInstaller.h"
#include "platform/system/FileRoot.h"
#include "platform/system/HostClock.h"
#include "platform/usb/USBFamily.h"
#include "sim/talvo/FlashContent.h"
#include "sim/talvo/VendorProtocol.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>


namespace demo {

namespace {

const std::string kBundle = "/Library/Receipts/TalvoFlasher.bundle";
const std::string kCommon = "/Library/Application Support/Morvex Music/Talvo ZN/Common/";

// Existing bundle files are overwritten, so the step can be repeated under the same root. The
// second directory creation is not checked by itself: without the directory the stream cannot
// open, and the result is false.
[[nodiscard]] bool PlaceFiles()
{
    std::error_code ec;
    const std::string target = platform::fs::Host(kBundle);
    std::filesystem::create_directories(target, ec);
    std::filesystem::copy(TALVO_FLASHER_BUNDLE_DIR, target,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          ec);
    if (ec)
        return false;
    std::filesystem::create_directories(platform::fs::Host(kCommon), ec);
    std::ofstream package(platform::fs::Host(kCommon + "firmware.bin"), std::ios::binary);
    package << talvo::test::ReleasePackage::Bytes(2, 4);
    return bool(package);
}

// The percentage the page shows under its bar ("40% complete"); -1 when it
// shows none.
int PercentComplete(const std::string& text)
{
    // sscanf counts conversions, so "40% complete" gives 40 and "Finished updating" gives -1. The
    // count is 1 as soon as the number is read, whatever text follows it.
    int percent = -1;
    return std::sscanf(text.c_str(), "%d%% complete", &percent) == 1 ? percent : -1;
}

} // namespace

bool RunInstallerPaneLeg()
{
    std::printf("\nInstaller pane\n");
    if (!PlaceFiles()) {
        std::printf("  cannot place the TalvoFlasher bundle\n");
        return false;
    }
    // Declared before the bus, the synthesizer and the installer, so the virtual clock is in place
    // when they are built and outlives them.
    platform::clock::ScopedVirtual clock;
    platform::usb::Bus bus;
    platform::usb::USBFamily family{bus};
    auto synth = std::make_shared<sim::Synthesizer>();
    sim::VendorOptions options;
    options.timings = sim::VendorTimings::Fast();
    auto vendor = sim::VendorProtocol::Install(*synth, options);
    // The flash gets its factory content before the synthesizer is plugged in, so it is filled
    // when the bus first sees the device.
    vendor->WithFlash([](sim::FlashMemory& f) {
        sim::FactoryContent{}.WriteTo(f);
        return true;
    });
    bus.Plug(synth, bus.RootHub(), 1);

    platform::installer::test::FakeInstaller installer;
    if (!installer.Load(kBundle)) {
        std::printf("  cannot load the bundle: %s\n", installer.Error().c_str());
        return false;
    }
    InstallerPane* pane = installer.Pane();
    std::printf("  page: %s\n", pane->title().c_str());
    installer.Enter(InstallerDirectionForward);

    // What the page shows, printed as it changes. While the update runs, a
    // terminal gets the device list and the bar's percentage in one line
    // that rewrites itself; elsewhere each change of the list is a line.
    std::string headline, list;
    ProgressLine progress(stdout);
    auto look = [&] {
        // Pumping comes first so that the texts read below include what was still pending.
        installer.Pump();
        const std::string shown = installer.Text("uiHeadlineText");
        if (!shown.empty() && shown != headline) {
            // The self-rewriting line is ended before a normal line is printed, or the two would
            // share one terminal line.
            progress.End();
            std::printf("  pane: %s\n", (headline = shown).c_str());
        }
        const std::string devices = installer.Text("uiDebugOutput");
        if (devices.find_first_not_of(" \n") == std::string::npos)
            return;
        // Cuts the trailing newlines only. The test above found a character other than a blank or
        // newline, so find_last_not_of has a match.
        const std::string device = devices.substr(0, devices.find_last_not_of('\n') + 1);
        const int percent = PercentComplete(installer.Text("uiTimeLeftText"));
        if (progress.Terminal() && percent >= 0) {
            // The list is remembered here too; otherwise the same list would be printed again once
            // the percentage disappears.
            list = devices;
            progress.Show(device, percent);
        } else if (devices != list) {
            list = devices;
            progress.End();
            std::printf("  pane device list: %s\n", device.c_str());
        }
    };
    auto running = [] { return platform::mp::test::RunningTasks() + platform::cocoa::test::RunningThreads(); };
    // The first callback reports how many tasks and threads still run, the second tells whether
    // the update is over, and the third moves the bus on by one. Both of the first two look at the
    // page, so a short-lived headline is less easily missed.
    const bool finished = installer::test::DriveVirtualTime(
        [&] {
            look();
            return running();
        },
        [&] {
            look();
            // The text alone is not enough: Continue needs the enabled button, and no pane thread
            // may still be running when the page is left.
            return installer.NextEnabled() && installer.Text("uiTimeLeftText") == "Finished updating" &&
                   platform::cocoa::test::RunningThreads() == 0;
        },
        [&] { bus.Step(1); });
    // One more look prints what changed after the last poll and brings headline up to date for the
    // comparison at the end.
    look();
    progress.End();
    if (!finished)
        std::printf("  the pane did not finish the update\n");
    const std::string timeLeft = installer.Text("uiTimeLeftText");
    std::printf("  pane: %s\n", timeLeft.c_str());
    const bool left = installer.Continue();
    // The bus gets a few more steps after Continue before the synthesizer's mode is read.
    bus.Step(5);
    const bool normal = vendor->Mode() == sim::DeviceMode::Normal;
    std::printf("  synthesizer back in normal operation: %s; Continue: %s\n", normal ? "yes" : "no",
                left ? "enabled" : "refused");
    // The expected headline comes from the bundle's own strings, so the test does not depend on
    // their wording.
    return finished && left && normal && headline == pane->bundle()->localizedStringForKey("StatusFinished", "", "");
}

bool ShowInstallerPane(const char* program)
{
    // The current file-system root is handed on because the new process needs it set before the
    // leg places its files.
    return RunLegInOwnProcess(program, "--installer-pane", platform::fs::Root(), "Installer pane");
}

} // namespace demo
