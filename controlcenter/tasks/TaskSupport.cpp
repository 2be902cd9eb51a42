/*
 * Gives the installing and backup tasks null-tolerant access to engine parameters by path, and
 * builds the flash image an installation writes from. The accessors share one lookup, so a missing
 * application, engine or parameter reads as 0 or empty text and drops a write. An image is
 * unpacked first and may then be thinned of its ROM banks; the closing step publishes the outcome
 * through the same parameters.
 */
#include "controlcenter/tasks/TaskSupport.h"

#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/device/TalvoZNDevice.h"

#include <cstdio>
#include <cstring>

namespace cctask {

namespace {
Morvex::LogicEngine::Parameter* Find(ControlCenterApp* app, const char* path)
{
    return app && app->GetEngine() ? app->GetEngine()->GetParameter(path) : nullptr;
}
} // namespace

int Value(ControlCenterApp* app, const char* path)
{
    auto* parameter = Find(app, path);
    // A missing parameter and a stored 0 look the same to the caller.
    return parameter ? parameter->GetValue(0) : 0;
}

void SetValue(ControlCenterApp* app, const char* path, int value)
{
    if (auto* parameter = Find(app, path))
        parameter->SetValue(0, value, 0);
}

const char* Text(ControlCenterApp* app, const char* path)
{
    auto* parameter = Find(app, path);
    const char* text = parameter ? parameter->GetValueText(0) : nullptr;
    // Null becomes an empty string, so callers can compare or print the result directly.
    return text ? text : "";
}

void SetText(ControlCenterApp* app, const char* path, const char* text)
{
    if (auto* parameter = Find(app, path))
        parameter->SetValue(0, text, 0);
}

int ROMBanksOfFamily(ControlCenterApp* app)
{
    return TalvoZNDevice::ROMBanksOfFamily(Value(app, "ControlCenter/TalvoZN/Family"));
}

bool UnpackedImage::Unpack(Morvex::IO::IFF* image)
{
    // Zeroed with one memset: a value-initialised array of 8 MiB is a byte
    // loop in the unoptimised builds the tests run.
    bytes.reset(new uint8_t[TalvoZNDevice::kImageBytes]);
    std::memset(bytes.get(), 0, TalvoZNDevice::kImageBytes);
    low = high = 0;
    if (TalvoZNDevice::UnpackIFFFirmware(image, bytes.get(), present, low, high))
        return true;
    // Freeing the buffer leaves `bytes` null after a failure, so a partly filled image can't be
    // used.
    bytes.reset();
    return false;
}

void UnpackedImage::DropSoundBanks()
{
    for (int bank = TalvoZNDevice::kFirstROMFlashBank; bank <= TalvoZNDevice::kLastROMFlashBank; ++bank)
        if (present[bank]) {
            // Clearing the flag together with the count means a second call subtracts nothing
            // more.
            present[bank] = false;
            --low;
        }
}

// `success` serves as the printf format, so it may hold one %s and no other conversion. Text
// beyond 255 characters is cut.
void FinishInstall(ControlCenterApp* app, int result, const char* success)
{
    SetValue(app, "ControlCenter/TalvoZN/InstallFinished", 1);
    SetValue(app, "ControlCenter/SelectTalvo/SelectTalvoOK", 0);
    char text[256];
    const char* name = static_cast<const char*>(app->GetChosenTalvo().mDeviceName);
    if (result == kTaskOK)
        std::snprintf(text, sizeof text, success, name);
    else
        std::snprintf(text, sizeof text, "Talvo ZN (%s) was not updated.", name);
    SetText(app, "ControlCenter/TalvoZN/InstallText", text);
    SetText(app, "ControlCenter/TalvoZN/InstallTextUserVersion", "");
    SetText(app, "ControlCenter/TalvoZN/InstallTextTCCVersion", "");
}

// Covers returns that never reach FinishInstall; after it, this just sets the same 1 again.
InstallFinishedMark::~InstallFinishedMark() { SetValue(mApp, "ControlCenter/TalvoZN/InstallFinished", 1); }

} // namespace cctask
