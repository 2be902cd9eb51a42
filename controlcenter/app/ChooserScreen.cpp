// The device chooser of the application: the seven rows from the device
// registry, the info box of the selected row, the return to the chooser and
// the user-bank flags of the active device.
#include "controlcenter/app/ControlCenterApp.h"

#include "controlcenter/app/DeviceChooser.h"
#include "controlcenter/app/DeviceManager.h"
#include "controlcenter/app/RegistryRecords.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "device/registry/TalvoDeviceDefinitions.h"

#include <algorithm>
#include <cstdio>
#include <vector>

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
    // "Unsupported device" warning's turn asks the registry. The rows are filled
    // again whenever the registry's list changed, not only its count: a
    // synthesizer swapped for another in one pass of the registry leaves the
    // count as it was. (The change count is read first: a change after it
    // fills the rows again at the next rescan.)
    const uint64_t listChange = gTalvoDeviceManager.GetChange();
    gTalvoDeviceManager.Lock();
    mNumDevices = static_cast<int>(gTalvoDeviceManager.GetNumDevices());
    const bool changed = mNumDevices != GetValue(kNumTalvoes) || listChange != mRowsChange;
    mRowsChange = listChange;
    std::vector<Morvex::System::Guid> listed;
    if (changed) {
        for (int i = 0; i < chooser::kNumRows; ++i) {
            const TalvoDeviceInstanceInfo* record = i < mNumDevices ? gTalvoDeviceManager.GetInstance(i) : nullptr;
            mRowListed[i] = record != nullptr;
            mDeviceRows[i] = record ? *record : TalvoDeviceInstanceInfo();
        }
        listed = registryrecords::IdentitiesLocked();
    }
    gTalvoDeviceManager.UnLock();
    if (!changed)
        return mNumDevices;

    // A warning for each model the application does not support that came
    // into the rows: once for it while the registry lists it, wherever in
    // its list (not again at every refill, as a synthesizer beside it
    // restarts during its boot, nor when the rows past the seventh move),
    // and not for the synthesizer this application restarts (its boot's end
    // warns). The warnings are asked when the rows are whole, and not waited
    // for: a rescan runs inside the idle tick, whose boot and device changes
    // go on while the user reads.
    std::erase_if(mUnsupportedListed, [&](const Morvex::System::Guid& id) {
        return std::find(listed.begin(), listed.end(), id) == listed.end();
    });
    std::vector<const TalvoDeviceInstanceInfo*> toWarn;
    bool rebootedBack = false;
    for (int i = 0; i < chooser::kNumRows; ++i) {
        char name[64], typeName[64], status[64];
        std::snprintf(name, sizeof name, kRowName, i);
        std::snprintf(typeName, sizeof typeName, kRowTypeName, i);
        std::snprintf(status, sizeof status, kRowStatus, i);
        const TalvoDeviceInstanceInfo* record = RowRecord(i);
        rebootedBack = rebootedBack || (record && RebootedBack(*record));
        if (record && record->mDefinition) {
            SetText(name, record->mDeviceName);
            SetText(typeName, record->mModelName);
            if (!IsSupported(*record) &&
                std::find(mUnsupportedListed.begin(), mUnsupportedListed.end(), record->mID) ==
                    mUnsupportedListed.end()) {
                mUnsupportedListed.push_back(record->mID);
                if (!RestartedByUs(*record))
                    toWarn.push_back(record);
            }
            SetValue(status, chooser::RowStatus(*record, mFirmwares));
        } else {
            SetText(name, "");
            SetText(typeName, "");
            SetValue(status, 0);
        }
    }
    SetValue(kNumTalvoes, mNumDevices);
    // The synthesizer sent back into normal operation is back: its record
    // was taken for it (not warned of) in this rescan, and the next one of
    // it is a synthesizer plugged in again.
    if (rebootedBack)
        mRebootAwaited = false;
    for (const TalvoDeviceInstanceInfo* record : toWarn)
        WarnUnsupported(*record);
    return mNumDevices;
}

bool ControlCenterApp::IsSupported(const TalvoDeviceInstanceInfo& record)
{
    const int product = record.mDefinition ? record.mDefinition->mProduct : -1;
    return product >= kProductZN && product < kNumProducts;
}

bool ControlCenterApp::RestartedByUs(const TalvoDeviceInstanceInfo& record) const
{
    if (mBootRunning || mBootRequested)
        return registryrecords::SameSynthesizer(mSelectedTalvo, record);
    return RebootAwaited() && registryrecords::SameSynthesizer(mRebooted, record);
}

bool ControlCenterApp::RowsOutdated() const
{
    if (gTalvoDeviceManager.GetChange() != mRowsChange)
        return true;
    for (int row = 0; row < chooser::kNumRows; ++row)
        if (const TalvoDeviceInstanceInfo* record = RowRecord(row); record && !registryrecords::Listed(record->mID))
            return true;
    return false;
}

bool ControlCenterApp::RebootedBack(const TalvoDeviceInstanceInfo& record) const
{
    return RebootAwaited() && record.mID != mRebooted.mID && registryrecords::SameSynthesizer(mRebooted, record);
}

void ControlCenterApp::WarnUnsupported(const TalvoDeviceInstanceInfo& record)
{
    Warn("Unsupported device",
         "Talvo Control Center could not connect to this device.\nPlease contact Morvex support for more details.",
         record);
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
    mInUseGone = false;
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
        // What the synthesizer holds, as last read back or written (the
        // record): after a settings write that failed, the device link's
        // working copy holds the marks still to be written.
        SetValue(name, mDevice.RecordedUser(bank) ? 1 : 0);
    }
}

// The boot's claim names the synthesizer the user confirmed: by its serial
// number, or, without one (it could not be read), by the USB location its row
// was read at, with its model and name. It never takes another synthesizer of
// the model: one at another location waits, and the boot with it (its
// time-out asks). A synthesizer moved to another port while it restarts is
// not found again there: the location is the only identity one without a
// serial number has.
//
// | confirmed row             | claims                                        | test                       |
// |---------------------------|-----------------------------------------------|----------------------------|
// | with a serial number      | the free record of that serial (state >= 3,   | Chooser.TheBootFinds...    |
// |                           | >= 4 after its restart)                       |                            |
// | without a serial number   | the free record at its location, its model    | Chooser.TheBootFinds...,   |
// |                           | and name before its model alone (state >= 3)  | OnTheWindow.IgnoreFor...   |
// | another model or location | nothing: the boot waits                       | GeneratedQuestions         |
bool ControlCenterApp::MatchSelectedTalvo(int bootState)
{
    const TalvoDeviceInstanceInfo& selected = mSelectedTalvo;
    if (selected.mSerialNumber[0] != 0)
        return gTalvoDeviceManager.GetMatchingDevice(this, selected.mSerialNumber, "", -1, bootState == 5 ? 4 : 3,
                                                     &mChosenTalvo);
    // No serial to compare: an empty one would equal that of every other
    // synthesizer without a serial and outrank the name.
    const int product = selected.mDefinition ? selected.mDefinition->mProduct : -1;
    return gTalvoDeviceManager.GetMatchingDevice(this, nullptr, selected.mDeviceName, product, 3, &mChosenTalvo,
                                                 selected.mLocationID);
}
