#pragma once
// What the tasks share: engine parameters by path, the unpacking of a model
// image into the flash image, and the end of an installing task.
#include <cstdint>
#include <memory>

class ControlCenterApp;
namespace Morvex::IO {
class IFF;
}

namespace cctask {

int Value(ControlCenterApp* app, const char* path);
void SetValue(ControlCenterApp* app, const char* path, int value);
const char* Text(ControlCenterApp* app, const char* path);
void SetText(ControlCenterApp* app, const char* path, const char* text);

// The ROM banks of the chosen device's family (TalvoZNDevice::ROMBanksOfFamily).
int ROMBanksOfFamily(ControlCenterApp* app);

// A model image unpacked into the 8 MiB flash image.
struct UnpackedImage {
    std::unique_ptr<uint8_t[]> bytes;
    bool present[256] = {};
    int low = 0;
    int high = 0;
    [[nodiscard]] bool Unpack(Morvex::IO::IFF* image);
    // Leaves flash banks 64 to 115 (the ROM banks) out of the installation.
    void DropSoundBanks();
};

// The install text of a finished installation (%s: the device's name).
constexpr const char* kInstallSucceeded = "Talvo ZN (%s) successfully updated.  Hit OK to reboot device.";

// The end of an installing task: finished, the chooser's confirmation
// cleared, the version lines emptied, and the install text: `success` (with
// the chosen device's name for %s) for result 0, a failure line otherwise.
void FinishInstall(ControlCenterApp* app, int result, const char* success);

// An installing task marks the installation finished however it ends, also
// when it fails before touching the device: the window's install
// expression waits for that mark, and would start the task again without it.
class InstallFinishedMark {
public:
    explicit InstallFinishedMark(ControlCenterApp* app) : mApp(app) {}
    ~InstallFinishedMark();
    InstallFinishedMark(const InstallFinishedMark&) = delete;
    InstallFinishedMark& operator=(const InstallFinishedMark&) = delete;

private:
    ControlCenterApp* mApp;
};

} // namespace cctask
