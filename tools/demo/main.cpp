// Tells the system's main job from a user's side, in seven steps on the
// simulated synthesizer, in a temporary root of its own, printing what a user
// would want to know. The stack's log goes to a file in that root (its legs'
// processes append to it), named at the end and kept; TALVO_LOG chooses
// another sink (TALVO_LOG=stderr: on the terminal). --step N runs one step;
// with --keep the root, with the recordings, pictures and backup the steps
// wrote, stays; with --window and a display, the Control Center's real
// window stays open until the user quits.
#include "cmake/BuildPaths.h"
#include "platform/system/DarwinRelease.h"
#include "platform/system/FileRoot.h"
#include "platform/system/HostClock.h"
#include "platform/system/LogFile.h"
#include "tools/demo/DeviceLinkDemo.h"
#include "tools/demo/HALDemo.h"
#include "tools/demo/InstallerPaneDemo.h"
#include "tools/demo/LayoutEditorDemo.h"
#include "tools/demo/LibraryDemo.h"
#include "tools/demo/OwnProcess.h"
#include "tools/demo/AudioUnitDemo.h"
#include "tools/demo/PlugInCoreDemo.h"
#include "tools/demo/PlugInEditorDemo.h"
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
#include "tools/demo/UninstallerDemo.h"
#include "tools/demo/UsbDemo.h"
#include "tools/demo/Vst3WrapperDemo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>
#include "platform/system/Log.h"

namespace {

// One step of the user's story: what the user does and sees, and the legs
// that show it on the simulated synthesizer.
struct Step {
    const char* title;
    const char* story;
    bool (*run)(const char* program);
};

[[nodiscard]] bool PlugIn(const char*)
{
    const bool usb = demo::ShowUsbSynthesizer();
    const bool registry = demo::ShowDeviceRegistry();
    std::printf("\nThe device library lists it\n");
    const bool library = demo::ShowLibraryStream().ok;
    return usb && registry && library;
}

// Legs that load the plug-in core's bundle or the device library keep a
// claim on the synthesizer for as long as the process lives; each of them
// runs as a program of its own (as on the real system, each is loaded by its
// own host), below a folder of the demo's root.
struct OwnLeg {
    const char* option;
    bool (*run)();
};
const OwnLeg kOwnLegs[] = {
    {"--leg-hal", [] { return demo::ShowHALDevices(TALVO_USB_LIBRARY).ok; }},
    {"--leg-audio-unit", [] { return demo::ShowAudioUnit().ok; }},
    {"--leg-vst3", [] { return demo::ShowVst3Wrapper().ok; }},
    {"--leg-rtas", [] { return demo::ShowRtasWrapper("/Users/demo/rtas-editor.png").ok; }},
};

bool InOwnProcess(const char* program, const char* option, const char* title)
{
    return demo::RunLegInOwnProcess(program, option, platform::fs::Root() + "/" + (option + 6), title);
}

[[nodiscard]] bool AudioDevice(const char* program)
{
    const demo::StackDemoResult stack = demo::ShowFullStack(platform::fs::Host("/talvo-demo-input.wav"));
    const bool server = demo::ShowAudioServer().ok;
    const bool hal = InOwnProcess(program, "--leg-hal", "HAL device");
    const bool settings = demo::ShowDeviceSettings().ok;
    const bool bulk = demo::ShowBulkStream().ok;
    return stack.ok && server && hal && settings && bulk;
}

// Where the editor's picture goes besides the root (--editor-png), if set.
std::string gEditorPicture;
// The Control Center's window stays open until the user quits (--window).
bool gKeepWindow = false;

[[nodiscard]] bool Vst2Host(const char*)
{
    std::printf("\nDevice link\n");
    const bool deviceLink = demo::ShowDeviceLink().ok;
    std::printf("\nRemote device\n");
    const bool remote = demo::ShowRemoteDevice().ok;
    std::printf("\nPlug-in core\n");
    const bool plugIn = demo::ShowPlugInCore().ok;
    std::printf("\nPlug-in editor\n");
    const bool editor = demo::ShowPlugInEditor(gEditorPicture).ok;
    std::printf("\nInitial synchronisation\n");
    const bool sync = demo::ShowInitialSync().ok;
    const bool repository = demo::ShowRepositorySync();
    std::printf("\nLayout editor\n");
    const bool layout = demo::ShowLayoutEditor().ok;
    return deviceLink && remote && plugIn && editor && sync && repository && layout;
}

[[nodiscard]] bool Wrappers(const char* program)
{
    std::printf("\nAudio Unit\n");
    const bool audioUnit = InOwnProcess(program, "--leg-audio-unit", "Audio Unit");
    std::printf("\nVST 3 wrapper\n");
    const bool vst3 = InOwnProcess(program, "--leg-vst3", "VST 3 wrapper");
    std::printf("\nRTAS wrapper\n");
    const bool rtas = InOwnProcess(program, "--leg-rtas", "RTAS wrapper");
    return audioUnit && vst3 && rtas;
}

[[nodiscard]] bool ControlCenter(const char* program)
{
    // The application is a program of its own, with its own registry claim.
    const bool window = demo::ShowControlCenterProgram(program, gKeepWindow);
    std::printf("\nControl Center tasks\n");
    const bool tasks = demo::ShowControlCenterTasks().ok;
    return window && tasks;
}

[[nodiscard]] bool Flasher(const char* program) { return demo::ShowInstallerPane(program); }

[[nodiscard]] bool Uninstall(const char*)
{
    std::printf("\nUninstaller\n");
    return demo::ShowUninstaller().ok;
}

const Step kSteps[] = {
    {"Plug in the synthesizer",
     "The kernel driver matches the synthesizer and starts; the device library lists it.", PlugIn},
    {"The synthesizer as an audio device",
     "The audio server loads TalvoAudioServer and lists the synthesizer; one second is recorded from it to a WAV "
     "file and one second played to it.",
     AudioDevice},
    {"Talvo Control in a VST 2 host",
     "A host loads Talvo Control; the core synchronises every bank with the synthesizer, a patch chosen in the "
     "browser reaches the synthesizer, the plug-in's state is saved and restored, the editor is drawn.",
     Vst2Host},
    {"Talvo Control AU, VST3 and RTAS",
     "The same core through the Audio Unit, VST 3 and RTAS wrappers in their hosts; state saved and restored.",
     Wrappers},
    {"Talvo Control Center",
     "The application chooses the synthesizer, draws its main window, backs the synthesizer up and restores it.",
     ControlCenter},
    {"TalvoFlasher",
     "The installer pane updates the synthesizer's firmware from its package through the boot loader.", Flasher},
    {"TalvoUninstaller",
     "The deliverables are installed as the installer lays them out, then the uninstaller removes them.", Uninstall},
};
constexpr int kStepCount = int(sizeof kSteps / sizeof kSteps[0]);

int Usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--keep] [--step 1-%d] [--editor-png <file>] [--window]\n", program,
                 kStepCount);
    return 2;
}

// The pictures, sounds and files the steps left below the root.
void ListResults(const std::string& root)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string extension = it->path().extension().string();
        if (extension == ".wav" || extension == ".png" || extension == ".tznbackup")
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files)
        std::printf("  %s\n", file.c_str());
}

// The stack's log into `file`, for this process and the legs' own (which
// read TALVO_LOG), unless TALVO_LOG already says where it goes. Answers the
// file, or empty when TALVO_LOG chose.
std::string LogToFile(const std::string& file)
{
    if (std::getenv("TALVO_LOG"))
        return {};
    ::setenv("TALVO_LOG", file.c_str(), 1);
    platform::log::SetFile(file);
    return file;
}

// Removes what the steps left below the root but the log.
void RemoveAllBut(const std::string& root, const std::string& kept)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec))
        if (entry.path() != kept)
            std::filesystem::remove_all(entry.path(), ec);
}

// A leg run alone: its root (created), the demo user's home and the
// temporary folder below it.
void EnterLegRoot(const char* root)
{
    std::filesystem::create_directories(root);
    platform::fs::SetRoot(root);
    ::setenv("HOME", "/Users/demo", 1);
    platform::log::LogIfFailed(platform::fs::MakeFolders("/Users/demo"), "MakeFolders");
    platform::log::LogIfFailed(platform::fs::MakeFolders(platform::fs::TemporaryFolder()), "MakeFolders");
}

} // namespace

int main(int argc, char** argv)
{
    // The installer pane's leg, in its own process below the given root.
    if (argc == 3 && std::strcmp(argv[1], "--installer-pane") == 0) {
        std::filesystem::create_directories(argv[2]);
        platform::fs::SetRoot(argv[2]);
        platform::log::LogIfFailed(platform::fs::MakeFolders(platform::fs::TemporaryFolder()), "MakeFolders");
        return demo::RunInstallerPaneLeg() ? 0 : 1;
    }
    // The Control Center leg alone, below the given root.
    if (argc == 3 && std::strcmp(argv[1], "--control-center") == 0) {
        EnterLegRoot(argv[2]);
        return demo::ShowControlCenterTasks().ok ? 0 : 1;
    }
    // The Control Center application, as a program of its own below the
    // given root.
    for (const OwnLeg& leg : kOwnLegs)
        if (argc == 3 && std::strcmp(argv[1], leg.option) == 0) {
            EnterLegRoot(argv[2]);
            return leg.run() ? 0 : 1;
        }
    if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "--window") == 0)) &&
        std::strcmp(argv[1], "--control-center-app") == 0) {
        EnterLegRoot(argv[2]);
        return demo::ShowControlCenter(TALVO_CC_BUNDLE_SOURCE, stdout, argc == 4).ok ? 0 : 1;
    }
    bool keep = false;
    int only = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--step") == 0 && i + 1 < argc) {
            only = std::atoi(argv[++i]);
            if (only < 1 || only > kStepCount)
                return Usage(argv[0]);
        } else if (std::strcmp(argv[i], "--editor-png") == 0 && i + 1 < argc) {
            // A path of this machine, made absolute before the root is set.
            gEditorPicture = std::filesystem::absolute(argv[++i]).string();
        } else if (std::strcmp(argv[i], "--window") == 0) {
            gKeepWindow = true;
        } else {
            return Usage(argv[0]);
        }
    }
    char pattern[] = "/tmp/talvo-demo-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (!root) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string log = LogToFile(std::string(root) + "/talvo-demo.log");
    platform::fs::SetRoot(root);
    ::setenv("HOME", "/Users/demo", 1);
    platform::log::LogIfFailed(platform::fs::MakeFolders("/Users/demo"), "MakeFolders");
    platform::log::LogIfFailed(platform::fs::MakeFolders(platform::fs::TemporaryFolder()), "MakeFolders");

    std::printf("Talvo ZN demo\n");
    std::printf("  sandbox root:   %s\n", root);
    std::printf("  Darwin release: %s\n", platform::darwin::Release());
    std::printf("  host time:      %llu ns\n", (unsigned long long)platform::clock::Now());

    bool ok = true;
    for (int n = 1; n <= kStepCount; ++n) {
        if (only && n != only)
            continue;
        const Step& step = kSteps[n - 1];
        std::printf("\n=== Step %d of %d: %s\n%s\n", n, kStepCount, step.title, step.story);
        std::fflush(stdout);
        const bool stepOk = step.run(argv[0]);
        std::printf("=== Step %d: %s\n", n, stepOk ? "done" : "FAILED");
        ok = ok && stepOk;
    }

    if (keep) {
        std::printf("\nKept %s; what the steps wrote there:\n", root);
        ListResults(root);
    } else if (log.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    } else {
        RemoveAllBut(root, log);
    }
    if (!log.empty())
        std::printf("\nThe stack's log: %s\n", log.c_str());
    return ok ? 0 : 1;
}
