// The device chooser of the application: the seven rows from the device
// registry, the info box of the selected row, the return to the chooser and
// the user-bank flags of the active device.
#include "controlcenter/app/ControlCenterApp.h"

#include "controlcenter/app/DeviceChooser.h"
#include "controlcenter/app/DeviceManager.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "device/registry/TalvoDeviceDefinitions.h"

#include <cstdio>

namespace {

constexpr const char* kRowName = "ControlCenter/SelectTalvo/Row%dTalvoName";
constexpr const char* kRowTypeName = "ControlCenter/SelectTalvo/Row%dTalvoTypeName";
constexpr const char* kRowStatus = "ControlCenter/SelectTalvo/Row%dNeedsUpdate";
constexpr const char* kROMUserBank = "ControlCenter/TalvoZN/ROMUserBank";
constexpr int kNumROMBanks = 26;

} // namespace

void ControlCenterApp::SetText(const char* path, const char* text)
{
    if (Morvex::LogicEngine::Parameter* parameter = mEngine ? mEngine->GetParameter(path) : nullptr)
        parameter->SetValue(0, text, 0);
}

int ControlCenterApp::GetValue(Bound which) const { return mBound[which] ? mBound[which]->GetValue(0) : 0; }

void ControlCenterApp::SetValue(Bound which, int value)
{
    if (mBound[which])
        mBound[which]->SetValue(0, value, 0);
}

int ControlCenterApp::RescanDevices()
{
    // The records are copied under the registry's lock and shown after it:
    // the registry's IO thread takes that lock when a device goes, and the
    // "Unsupported device" warning waits for the user. The rows are filled
    // again whenever the registry's list changed, not only its count: a
    // synthesizer swapped for another in one pass of the registry leaves the
    // count as it was. (The change count is read first: a change after it
    // fills the rows again at the next rescan.)
    const uint64_t listChange = gTalvoDeviceManager.GetChange();
    gTalvoDeviceManager.Lock();
    mNumDevices = static_cast<int>(gTalvoDeviceManager.GetNumDevices());
    const bool changed = mNumDevices != GetValue(kNumTalvoes) || listChange != mRowsChange;
    mRowsChange = listChange;
    if (changed)
        for (int i = 0; i < chooser::kNumRows; ++i) {
            const TalvoDeviceInstanceInfo* listed = i < mNumDevices ? gTalvoDeviceManager.GetInstance(i) : nullptr;
            mRowListed[i] = listed != nullptr;
            mDeviceRows[i] = listed ? *listed : TalvoDeviceInstanceInfo();
        }
    gTalvoDeviceManager.UnLock();
    if (!changed)
        return mNumDevices;

    int unsupported = 0;
    for (int i = 0; i < chooser::kNumRows; ++i) {
        char name[64], typeName[64], status[64];
        std::snprintf(name, sizeof name, kRowName, i);
        std::snprintf(typeName, sizeof typeName, kRowTypeName, i);
        std::snprintf(status, sizeof status, kRowStatus, i);
        const TalvoDeviceInstanceInfo* record = RowRecord(i);
        if (record && record->mDefinition) {
            SetText(name, record->mDeviceName);
            SetText(typeName, record->mModelName);
            const int product = record->mDefinition->mProduct;
            if (product < kProductZN || product >= kNumProducts)
                ++unsupported;
            SetValue(status, chooser::RowStatus(*record, mFirmwares));
        } else {
            SetText(name, "");
            SetText(typeName, "");
            SetValue(status, 0);
        }
    }
    SetValue(kNumTalvoes, mNumDevices);
    // The warnings come when the rows are whole: a rescan from the events
    // the warning serves finds them as they are.
    for (; unsupported > 0; --unsupported)
        DisplayErrorMessage("Unsupported device",
                            "Talvo Control Center could not connect to this device.\nPlease contact Morvex support "
                            "for more details.",
                            false);
    return mNumDevices;
}

const TalvoDeviceInstanceInfo* ControlCenterApp::RowRecord(int row) const
{
    return row >= 0 && row < mNumDevices && row < chooser::kNumRows && mRowListed[row] ? &mDeviceRows[row] : nullptr;
}

void ControlCenterApp::SetInfoBoxTalvo(int row)
{
    const TalvoDeviceInstanceInfo* record = RowRecord(row);
    if (!record) {
        SetValue("ControlCenter/SelectTalvo/Family", 0);
        SetText("ControlCenter/SelectTalvo/SelectedTalvoName", "");
        SetText("ControlCenter/SelectTalvo/SelectedTalvoOS", "");
        SetText("ControlCenter/SelectTalvo/SelectedTalvoStatus", "");
        return;
    }
    SetValue("ControlCenter/SelectTalvo/Family", chooser::FamilyCode(record->mSerialNumber));
    SetText("ControlCenter/SelectTalvo/SelectedTalvoName", record->mModelName);
    SetText("ControlCenter/SelectTalvo/SelectedTalvoOS", record->mFirmwareVersion);
    char status[64];
    std::snprintf(status, sizeof status, kRowStatus, row);
    Morvex::LogicEngine::Parameter* statusParameter = mEngine ? mEngine->GetParameter(status) : nullptr;
    SetText("ControlCenter/SelectTalvo/SelectedTalvoStatus", statusParameter ? statusParameter->GetValueText(0) : "");
}

void ControlCenterApp::ShowChooserScreen()
{
    DeviceInUseChanged();
    if (mTaskRunning)
        PostTask(kTaskInterrupted);
    SetValue(kActiveTab, 4);
    SetInfoBoxTalvo(0);
    SetValue(kTalvoSelected, 0);
    SetValue(kSelectedRow, 0);
    SetValue(kSelectTalvoOK, 0);
    SetValue(kSelectedTalvoIndex, 0);
    SetValue("ControlCenter/TalvoZN/DeviceOK", 0);
    SetValue(kInstallReboot, 0);
    SetValue(kInstall, 0);
    SetValue(kInstallFinished, 0);
    SetBusy(false);
}

void ControlCenterApp::ReadROMBitfield()
{
    for (int bank = 0; bank < kNumROMBanks; ++bank) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%d", kROMUserBank, bank);
        SetValue(name, mDevice.ROMBitfieldIsUser(bank) ? 1 : 0);
    }
}

bool ControlCenterApp::MatchSelectedTalvo(int bootState)
{
    const TalvoDeviceInstanceInfo& selected = mSelectedTalvo;
    if (selected.mSerialNumber[0] != 0)
        return gTalvoDeviceManager.GetMatchingDevice(this, selected.mSerialNumber, "", -1, bootState == 5 ? 4 : 3,
                                                     &mChosenTalvo);
    // No serial to compare: an empty one would equal that of every other
    // synthesizer without a serial and outrank the name.
    const int product = selected.mDefinition ? selected.mDefinition->mProduct : -1;
    return gTalvoDeviceManager.GetMatchingDevice(this, nullptr, selected.mDeviceName, product, 3, &mChosenTalvo);
}
