// The installation page's texts and the reset of the operation pages.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/rombridge/RepoParameter.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"

#include <cstdio>

namespace {

// One row of the serial table. Each character of `seconds` is an alternative of its own, not part
// of a longer prefix; `number` goes to the Family parameter and `target` is the index into the
// firmware models.
struct Family {
    char first;
    const char* seconds;
    int number;
    TalvoZNProduct target;
};

// The installation's model families by the serial's first two characters.
const Family kFamilies[] = {
    {'D', "D", 1, kProductZN},  {'D', "P", 2, kProductZN},  {'D', "K", 3, kProductZN},
    {'D', "R", 4, kProductZN},  {'D', "ST", TalvoZNDevice::kMirelFamily, kProductMirel},
    {'E', "D", 6, kProductZN2}, {'E', "P", 7, kProductZN2}, {'E', "K", 8, kProductZN2}, {'E', "R", 9, kProductZN2},
};

// Case matters and only two characters are read: "EK..." gives family 8, "DS..." and "DT..." both
// give the Mirel, "DX..." gives null. Null, empty and one-character serials are turned away first.
// The result points into the static table and is not to be freed.
const Family* FamilyOf(const char* serial)
{
    if (!serial || !serial[0] || !serial[1])
        return nullptr;
    for (const Family& f : kFamilies)
        if (f.first == serial[0])
            for (const char* s = f.seconds; *s; ++s)
                if (*s == serial[1])
                    return &f;
    return nullptr;
}

// The ROM target list offers the model's ROM banks only (A to D on a
// Mirel, whose flash holds no ROM bank E to Z). The engine's list names all
// 26; the parameter's range ends at the model's last bank.
void OfferROMTargets(Morvex::LogicEngine::Parameter* target, int romBanks)
{
    // Skips the initialization when the range already ends at the right bank, so calling this for
    // the same model again changes nothing.
    if (!target || target->GetMaximum() == romBanks)
        return;
    // Only the maximum is new; minimum, center, names and instance count are passed back as they
    // were.
    target->Initialize(target->GetMinimum(), romBanks, 0, target->GetCenter(), target->GetStringlist(),
                       target->GetInstanceCount());
}

} // namespace

// Does nothing when there is no engine or it does not know the path.
void ControlCenterApp::SetValue(const char* path, int value)
{
    if (Morvex::LogicEngine::Parameter* parameter = mEngine ? mEngine->GetParameter(path) : nullptr)
        parameter->SetValue(0, value, 0);
}

void ControlCenterApp::SetText(Bound which, const char* text)
{
    if (mBound[which])
        mBound[which]->SetValue(0, text, 0);
}

// Once the main window exists, the error message waits for the user's answer, so this may return
// late.
void ControlCenterApp::SetInstallText(bool factoryRestore)
{
    if (!FillInstallTexts(factoryRestore))
        DisplayErrorMessage(kCannotRecognize, kCannotRecognizeText, false);
}

bool ControlCenterApp::FillInstallTexts(bool factoryRestore)
{
    // Cleared first, so that an unrecognized serial does not leave the version of the previously
    // chosen synthesizer behind.
    mInstallTargetVersion = nullptr;
    // A bank count of 0 falls back to the full set of banks. This happens before the serial is
    // checked, so the list fits even if the family is unknown.
    OfferROMTargets(mBound[kROMTarget],
                    mChosenTalvo.mNumROMBanks ? int(mChosenTalvo.mNumROMBanks) : TalvoZNDevice::kROMBanks);
    const Family* family = FamilyOf(mChosenTalvo.mSerialNumber);
    if (!family)
        return false;
    SetValue("ControlCenter/TalvoZN/Family", family->number);
    if (family->number == TalvoZNDevice::kMirelFamily)
        SetValue("ControlCenter/TalvoZN/IsMirel", 1);
    const TalvoZNFirmwares::Model& target = mFirmwares.mModels[family->target];
    mInstallTargetVersion = target.mVersion;
    SetValue("ControlCenter/TalvoZN/DeviceOK", 1);

    char willUpdate[96], installed[96]; // the label and any version text
    std::snprintf(willUpdate, sizeof willUpdate, "Will update to version:      %s", mInstallTargetVersion);
    std::snprintf(installed, sizeof installed, "Currently installed version: %s",
                  static_cast<const char*>(mChosenTalvo.mFirmwareVersion));
    // Any difference counts, so an installed version newer than the target also asks for an
    // update, as does an equal version with another build number.
    const bool needsUpdate =
        TalvoZNDevice::CompareZNOSVersions(mChosenTalvo.mFirmwareVersion, mInstallTargetVersion) != 0 ||
        int32_t(mChosenTalvo.mFirmwareBuild) != target.mBuild;
    // The first match wins: factory restore hides the service mode's text, and that hides the
    // result of the version comparison.
    const char* text = factoryRestore ? "Restoring Talvo ZN to factory defaults and overwriting all ROM patches."
                       : mSuperSecretInstallMode ? "SUPER SECRET INSTALL MODE! No sound banks will be installed."
                       : needsUpdate             ? "Press 'Start Update' to proceed."
                                                 : "Your Talvo ZN is up to date. Press 'Start Update' to re-install "
                                                   "the operating system.";
    SetText(kInstallText, text);
    SetText(kInstallTextUserVersion, installed);
    SetText(kInstallTextTCCVersion, willUpdate);
    return true;
}

// Puts both selection parameters back to 0 after the pages' choices are forgotten.
void ControlCenterApp::ResetAllTabs()
{
    ForgetPageChoices();
    SetValue(kSelectedRow, 0);
    SetValue(kSelectedTalvoIndex, 0);
}
