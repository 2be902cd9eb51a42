// The ROM bank bridge connected to the selected device: the device's banks
// as the repository's first location, the ROM burn's source list and the
// ROM target's patch list.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/rombridge/RepoParameter.h"
#include "device/registry/TalvoDeviceDefinitions.h"
#include "plugin/devicelink/TalvoDeviceObject.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/StepLog.h"

#include <cstdio>

namespace {

constexpr int kROMBanks = 26;

// The letters of the user ROM banks, from "Z" down to "A": bytes 18 to 21
// of the ROM bitfield block, banks 0 to 25 from the most significant bit.
void UserBankLetters(const uint8_t* block, char (&letters)[kROMBanks + 1])
{
    const uint32_t bits = uint32_t(block[18]) << 24 | uint32_t(block[19]) << 16 | uint32_t(block[20]) << 8 | block[21];
    const uint32_t banks = bits >> 6;
    int n = 0;
    for (int bit = 0; bit < kROMBanks; ++bit)
        if (banks & (1u << bit))
            letters[n++] = char('Z' - bit);
    letters[n] = 0;
}

} // namespace

bool ControlCenterApp::InitializeRepository() { return InitializeRepository(mSelectedTalvo); }

bool ControlCenterApp::InitializeRepository(const TalvoDeviceInstanceInfo& record)
{
    char letters[kROMBanks + 1];
    UserBankLetters(record.mFlashSignature, letters);
    mRepositoryLetters = letters;
    char description[128];
    std::snprintf(description, sizeof description, "%s (%s)",
                  record.mDefinition ? record.mDefinition->mModelName : "",
                  static_cast<const char*>(record.mDeviceName));
    TalvoDeviceObject* link = mDevice.GetTalvoDeviceObject();
    mRepositoryBridge.initialize(static_cast<const char*>(record.mSerialNumber), int(record.mNumRAMBanks),
                                 int(record.mNumROMBanks), letters, link,
                                 record.mDefinition ? record.mDefinition->mProduct : -1, description);

    int count = 0;
    uint64_t counter = 0;
    const bool listed = mRepositoryBridge.getNumBanks(count, counter);
    Morvex::LogicEngine::Parameter* source =
        mEngine ? mEngine->GetParameter("ControlCenter/TalvoZN/ROMSource") : nullptr;
    if (listed && source) {
        mSourceBanks.Build(mRepositoryBridge, count, counter);
        source->Initialize(0, count, 0, 0, mSourceBanks.GetList(), 1);
    }
    if (mROMTargetPatches)
        mROMTargetPatches->SetRepository(mRepositoryBridge.getRepository(), mRepositoryBridge.getWatcher());
    if (source)
        source->SetValue(0, 0, 0);
    return listed;
}

// The user-bank letters choose, when the repository explores the device's
// ROM banks, where each bank's patches come from (its cache for a user bank,
// the package for a factory bank). At the boot's start they come from the
// chooser's record, which the registry may have read without the block: the
// boot's end sets the location up again with the synthesizer's own when they
// differ (nothing was written into the repository yet in this boot). Later
// in the boot the marks change with a burn, a restore or a factory restore,
// and the letters are kept: every bank those operations write reaches the
// repository's mirror itself (taken at the operation's end), so the mirror
// holds what the synthesizer holds whatever the letters say, and a new
// exploration would only drop that; the next boot takes the letters afresh
// (the registry reads the restarted synthesizer, this check follows it).
void ControlCenterApp::FollowUserBanks()
{
    char letters[kROMBanks + 1];
    UserBankLetters(mChosenTalvo.mFlashSignature, letters);
    if (mRepositoryLetters == letters)
        return;
    debug("The synthesizer's user banks '%s' are not the chooser's '%s': the repository is set up again\n", letters,
          mRepositoryLetters.c_str());
    debugIfFailed(InitializeRepository(mChosenTalvo), "InitializeRepository");
}

void ControlCenterApp::ConnectDeviceToRepository()
{
    mDevice.SetRepository(&mRepositoryBridge);
    mDevice.SetROMBridge(&mRepositoryBridge);
    // The restart into update mode replaced the link the bridge was set up
    // with at the start of the boot.
    mRepositoryBridge.setTarget(mDevice.GetTalvoDeviceObject());
}
