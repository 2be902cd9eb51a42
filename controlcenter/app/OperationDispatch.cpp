// The application's reactions to the engine parameters the window changes:
// the tabs, the ROM target's patch list, the chooser's selection and the
// chosen backup file.
#include "controlcenter/app/ControlCenterApp.h"

#include "controlcenter/app/Interim.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "framework/io/File.h"
#include "framework/text/Char.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kNoFileSelected = "No File Selected";
constexpr const char* kBackupExtension = "tznbackup";
// A backup file: 0x70060 bytes and one 64 KB image per ROM bank (4 on a
// Talvo ZN Mirel, family 5; 26 on the others).
constexpr size_t kBackupFixedBytes = 0x70060;
constexpr size_t kBackupROMBankBytes = 0x10000;
constexpr int kMirelFamily = 5;

} // namespace

void ControlCenterApp::OnParameterChanged(Morvex::LogicEngine::Parameter* parameter, int, int, int, void*)
{
    if (!parameter || IsBusy())
        return;
    const int value = parameter->GetValue(0);
    if (parameter == mBound[kActiveTab]) {
        ResetAllTabs();
    } else if (parameter == mBound[kROMTarget]) {
        if (mROMTargetPatches)
            mROMTargetPatches->SetBank(value);
    } else if (parameter == mBound[kNumTalvoes] && value == 0) {
        SetValue("ControlCenter/SelectTalvo/Family", 0);
    } else if (parameter == mBound[kSelectedRow]) {
        SetInfoBoxTalvo(value);
    } else if (parameter == mBound[kBackupRestorePath]) {
        CheckBackupRestorePath();
    }
}

void ControlCenterApp::CheckBackupRestorePath()
{
    const char* path = mBound[kBackupRestorePath]->GetValueText(0);
    if (!path || strnlen(path, 1024) == 0 || std::strcmp(path, kNoFileSelected) == 0)
        return;
    std::vector<std::string> pieces;
    if (Morvex::Char::Split(path, pieces, '.') == 0 || pieces.back() != kBackupExtension) {
        DisplayErrorMessage("This file is not a Talvo ZN backup file.",
                            "Please select a valid file created by Talvo Control Center.", false);
        SetText(kBackupRestorePath, kNoFileSelected);
        SetValue(kChoosePathOK, 0);
        return;
    }
    if (GetValue(kBackupRestore) != 2)
        return;
    Morvex::LogicEngine::Parameter* family = mEngine->GetParameter("ControlCenter/TalvoZN/Family");
    const int banks = family && family->GetValue(0) == kMirelFamily ? 4 : 26;
    const size_t expected = kBackupFixedBytes + banks * kBackupROMBankBytes;
    const size_t size = Morvex::IO::File::GetSize(mBound[kBackupRestorePath]->GetValueText(0));
    if (size != 0 && size != expected)
        DisplayErrorMessage("Multi Patches will not be restored",
                            "This file was created with an older version of Talvo Control Center.  The Multi "
                            "Patches on your Talvo ZN will not be overwritten.",
                            true);
}
