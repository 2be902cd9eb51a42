/*
 * Copies the patch names of a bank out of the dumps that the repository's watch sends into a
 * queue. SetBank reads all names at once and GetValueText only looks them up, so a patch changed
 * later shows its new name after the next SetBank.
 */
#include "controlcenter/rombridge/RepoParameter.h"

#include "device/sysex/SingleDumpFormat.h"
#include "plugin/repository/Repository.h"
#include "plugin/util/DebugLog.h"

#include <cstring>

namespace {
namespace dump = talvo::sysex::dump;
constexpr int kBankReferenceOffset = 3;
} // namespace

void RepoParameter::SetBank(int bank)
{
    if (bank < 0 || bank > kLastBank) {
        mBank = -1;
        return;
    }
    // Without a repository (no device booted yet) the bank is shown with
    // empty names.
    const bool watched = mRepository && mBankWatch >= 0;
    if (watched)
        mRepository->changeBankReference(mBankWatch, bank + kBankReferenceOffset);
    mBank = bank;
    // 0 becomes 1 and anything else 0, so the value changes even when the same bank is set again.
    SetValue(0, GetValue(0) == 0 ? 1 : 0, 0);
    static const uint8_t kEmptyDump[dump::kLongLength] = {};
    for (int p = 0; p < kPrograms; ++p) {
        // The memcpy below adds no terminating zero, and a program without a dump must read as
        // empty.
        std::memset(mNames[p], 0, kNameBytes);
        if (!watched)
            continue;
        // Emptied for each program, so that item 0 is this program's dump.
        mPatchQueue.clear();
        if (mRepository->bankWatchIsEntryInitialized(mBankWatch, p))
            mRepository->bankWatchSendPatchTo(mBankWatch, p, 1, p, 0, &mPatchQueue, true, false);
        else
            mPatchQueue.SendMidiEvent(kEmptyDump, sizeof kEmptyDump, 0, 0);
        const unsigned char* item = mPatchQueue.getItem(0);
        if (item && mPatchQueue.getItemSize(0) >= dump::kNameOffset + dump::kNameLength)
            std::memcpy(mNames[p], item + dump::kNameOffset, dump::kNameLength);
        else
            debug("Could not get pointer to patch number %d\n", p);
    }
}

const char* RepoParameter::GetValueText(int, int value)
{
    if (mBank < 0 || value < 0 || value >= kPrograms)
        return nullptr;
    return mNames[value];
}
