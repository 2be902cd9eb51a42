// Runs the system's main path on the simulated synthesizer, in a temporary
// root of its own, and prints what happens. With --keep the root (and the
// recorded WAV file in it) stays for listening.
#include "framework/io/Directory.h"
#include "framework/io/File.h"
#include "framework/io/Path.h"
#include "platform/system/DarwinRelease.h"
#include "platform/system/FileRoot.h"
#include "platform/system/HostClock.h"
#include "tools/demo/DeviceLinkDemo.h"
#include "tools/demo/HALDemo.h"
#include "tools/demo/InstallerPaneDemo.h"
#include "tools/demo/LayoutEditorDemo.h"
#include "tools/demo/LibraryDemo.h"
#include "tools/demo/AudioUnitDemo.h"
#include "tools/demo/PlugInCoreDemo.h"
#include "tools/demo/RtasWrapperDemo.h"
#include "tools/demo/RegistryDemo.h"
#include "tools/demo/BulkDemo.h"
#include "tools/demo/ControlCenterDemo.h"
#include "tools/demo/ControlCenterTasksDemo.h"
#include "tools/demo/DeviceSettingsDemo.h"
#include "tools/demo/InitialSyncDemo.h"
#include "tools/demo/RemoteDeviceDemo.h"
#include "tools/demo/RepositoryDemo.h"
#include "tools/demo/ServerDemo.h"
#include "tools/demo/StackDemo.h"
#include "tools/demo/UsbDemo.h"
#include "tools/demo/Vst3WrapperDemo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Expands every special-folder key, creates the shared folder, writes a file
// there and lists the folder.
void ShowFramework()
{
    using namespace Morvex::IO;
    std::printf("\nSpecial folders\n");
    const char* keys[] = {"{DOCUMENTS}", "{DESKTOP}", "{APPDATA}", "{COMMON_APPDATA}",
                          "{COMMON_DOCUMENTS}", "{PROGRAMS}", "{SYSTEM}"};
    for (const char* key : keys) {
        char native[512];
        std::printf("  %-18s -> %s\n", key,
                    Path::ConvertToNativePath(native, key, sizeof(native)) ? native : "(cannot expand)");
    }

    const char* common = "{COMMON_APPDATA}/Morvex Music/Talvo ZN/Common/";
    std::printf("\nShared folder %s\n", common);
    std::printf("  create:  %s\n", Directory::Create(common) ? "ok" : "failed");

    const char text[] = "Talvo ZN demo was here.\n";
    File file("{COMMON_APPDATA}/Morvex Music/Talvo ZN/Common/demo.txt", File::kModeWrite);
    const bool written = file.Write(text, std::strlen(text)) && file.Close();
    std::printf("  write:   demo.txt %s\n", written ? "ok" : "failed");

    std::unique_ptr<Directory> folder(Path::GetDirectory(common));
    std::vector<DirectoryEntry> entries;
    if (folder && folder->GetContent(entries, "*.*")) {
        std::sort(entries.begin(), entries.end(),
                  [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.mName < b.mName; });
        std::printf("  list:   ");
        for (const DirectoryEntry& entry : entries)
            std::printf(" %s", entry.mName.c_str());
        std::printf("\n");
    } else {
        std::printf("  list:    failed\n");
    }
}

// A leg run alone: its root (created), the demo user's home and the
// temporary folder below it.
void EnterLegRoot(const char* root)
{
    std::filesystem::create_directories(root);
    platform::fs::SetRoot(root);
    ::setenv("HOME", "/Users/demo", 1);
    platform::fs::MakeFolders("/Users/demo");
    platform::fs::MakeFolders(platform::fs::TemporaryFolder());
}

} // namespace

int main(int argc, char** argv)
{
    // The installer pane's leg, in its own process below the given root.
    if (argc == 3 && std::strcmp(argv[1], "--installer-pane") == 0) {
        std::filesystem::create_directories(argv[2]);
        platform::fs::SetRoot(argv[2]);
        platform::fs::MakeFolders(platform::fs::TemporaryFolder());
        return demo::RunInstallerPaneLeg() ? 0 : 1;
    }
    // The Control Center leg alone, below the given root.
    if (argc == 3 && std::strcmp(argv[1], "--control-center") == 0) {
        EnterLegRoot(argv[2]);
        return demo::ShowControlCenterTasks().ok ? 0 : 1;
    }
    // The Control Center application, as a program of its own below the
    // given root.
    if (argc == 3 && std::strcmp(argv[1], "--control-center-app") == 0) {
        EnterLegRoot(argv[2]);
        return demo::ShowControlCenter(TALVO_CC_BUNDLE_SOURCE).ok ? 0 : 1;
    }
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: %s [--keep]\n", argv[0]);
            return 2;
        }
    }
    char pattern[] = "/tmp/talvo-demo-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (!root) {
        std::perror("mkdtemp");
        return 1;
    }
    platform::fs::SetRoot(root);
    ::setenv("HOME", "/Users/demo", 1);
    platform::fs::MakeFolders("/Users/demo");
    platform::fs::MakeFolders(platform::fs::TemporaryFolder());

    std::printf("Talvo ZN demo\n");
    std::printf("  sandbox root:   %s\n", root);
    std::printf("  Darwin release: %s\n", platform::darwin::Release());
    std::printf("  host time:      %llu ns\n", (unsigned long long)platform::clock::Now());

    ShowFramework();
    const bool usbOk = demo::ShowUsbSynthesizer();
    const demo::StackDemoResult stack = demo::ShowFullStack(std::string(root) + "/talvo-demo-input.wav");
    const bool repositoryOk = demo::ShowRepositorySync();
    const bool settingsOk = demo::ShowDeviceSettings().ok;
    const bool bulkOk = demo::ShowBulkStream().ok;
    const demo::ServerDemoResult server = demo::ShowAudioServer();
    const bool registryOk = demo::ShowDeviceRegistry();
    std::printf("\nDevice library\n");
    const bool libraryOk = demo::ShowLibraryStream().ok;
    const bool halOk = demo::ShowHALDevices(TALVO_USB_LIBRARY).ok;
    std::printf("\nDevice link\n");
    const bool deviceLinkOk = demo::ShowDeviceLink().ok;
    std::printf("\nRemote device\n");
    const bool remoteOk = demo::ShowRemoteDevice().ok;
    std::printf("\nLayout editor\n");
    const bool layoutOk = demo::ShowLayoutEditor().ok;
    std::printf("\nPlug-in core\n");
    const bool plugInOk = demo::ShowPlugInCore().ok;
    std::printf("\nAudio Unit\n");
    const bool audioUnitOk = demo::ShowAudioUnit().ok;
    std::printf("\nVST 3 wrapper\n");
    const bool vst3Ok = demo::ShowVst3Wrapper().ok;
    const bool paneOk = demo::ShowInstallerPane(argv[0]);
    std::printf("\nRTAS wrapper\n");
    const bool rtasOk = demo::ShowRtasWrapper("/Users/demo/rtas-editor.png").ok;
    std::printf("\nInitial synchronisation\n");
    const bool syncOk = demo::ShowInitialSync().ok;
    const bool controlCenterOk = demo::ShowControlCenterProgram(argv[0]);
    std::printf("\nControl Center tasks\n");
    const bool tasksOk = demo::ShowControlCenterTasks().ok;

    if (keep) {
        std::printf("\nKept %s (the recording: %s)\n", root, stack.wavPath.c_str());
    } else {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return usbOk && stack.ok && repositoryOk && settingsOk && bulkOk && server.ok && registryOk && libraryOk &&
                   halOk && deviceLinkOk && remoteOk && layoutOk && syncOk && plugInOk && audioUnitOk && vst3Ok &&
                   paneOk && rtasOk && controlCenterOk && tasksOk
               ? 0
               : 1;
}
