#include "plugin/repository/TalvoBank.h"

#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/MidiMessage.h"
#include "device/sysex/SysExHeader.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/repository/RepositorySearchInterface.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/storage/File.h"
#include "plugin/storage/RepositoryFolders.h"
#include "plugin/storage/SpecialFolders.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

constexpr size_t kCRCReplyLength = 9 + 2 * CTalvoBank::kSlots; // last CRC byte at 264
// A cache holds at most 128 dumps of 524 bytes and their heads.
constexpr size_t kMaxCacheSize = 8 + CTalvoBank::kSlots * (4 + 1024);

bool isFromSynthesizer(const unsigned char* dump)
{
    return std::memcmp(dump, talvo::sysex::kHeader, sizeof talvo::sysex::kHeader) == 0;
}

} // namespace

CTalvoBank::CTalvoBank(const std::string& name, const std::string& cacheFolder, int bankNum, bool acceptsData,
                       int sliceSize)
    : CExplorableRepositoryNodeWithMidiQueue(name), mNeedCRC(acceptsData), mBankNum(bankNum)
{
    mSliceSize = sliceSize;
    mAcceptsData = acceptsData;
    if (!cacheFolder.empty())
        mCachePath = expandSpecialFolders(RepositoryFolders::kBankCaches + cacheFolder + "/" + name);
    else
        debug("CTalvoBank \"%s\": the device names no cache folder, the bank keeps no cache\n", name.c_str());
    platform::log::Writef(platform::log::Channel::Console, LOG_INFO, "CTalvoBank \"%s\" cached at \"%s\"\n", name.c_str(),
                          mCachePath.c_str());
}

CTalvoBank::~CTalvoBank()
{
    if (!mChildren.empty())
        CExplorableRepositoryNodeWithMidiQueue::prepareDestruction();
}

CSinglePatchNode* CTalvoBank::getSlot(int program) { return dynamic_cast<CSinglePatchNode*>(getChildWithKeyIndex(program)); }

void CTalvoBank::SetFirmwarePackBanks(const uint8_t* imageA, const uint8_t* imageB)
{
    mFirmwareImageA = imageA;
    mFirmwareImageB = imageB;
}

void CTalvoBank::SetUserBankFlag(bool userFlashBank, bool syncRequested)
{
    mUserFlashBank = userFlashBank;
    mSyncRequested = syncRequested;
}

int CTalvoBank::explore()
{
    for (int program = 0; program < kSlots; ++program) {
        auto* slot = new CSinglePatchNode;
        slot->setKey(program);
        slot->setName("(not synced yet)");
        slot->setClusterPriority(20);
        addChild(slot);
        if (!mAcceptsData)
            slot->UnInitialize();
    }
    const bool fromCache = mAcceptsData || mUserFlashBank || !mFirmwareImageA || !mFirmwareImageB;
    const bool cacheOpened = fromCache && loadCache();
    if (!cacheOpened && mFirmwareImageA && mFirmwareImageB && !mUserFlashBank)
        loadFirmwareImages();
    insertIntoList(RepositoryLists::kBanks, RepositoryLists::kActionBank);
    if (mAcceptsData)
        insertIntoList(RepositoryLists::kBanksAccepting, RepositoryLists::kActionBank);
    return kSlots;
}

bool CTalvoBank::loadCache()
{
    CFile file;
    if (mCachePath.empty() || file.Open(mCachePath.c_str(), CFile::kRead) != 0)
        return false;
    if (!mAcceptsData && mSyncRequested) {
        debug("--- don't load cache file for bank %s\n", mName.c_str());
        return true;
    }
    const unsigned long size = file.GetSize();
    if (size == 0 || size > kMaxCacheSize) {
        debug("bank %s: cache file of %lu bytes ignored\n", mName.c_str(), size);
        return true;
    }
    std::vector<unsigned char> blob(size);
    if (file.Read(blob.data(), size) != size) {
        debug("bank %s: cache file unreadable\n", mName.c_str());
        return true;
    }
    CMidiMemoryQueue cache;
    if (!cache.readBlob(blob.data(), blob.size()))
        debug("bank %s: damaged cache file, keeping what was read\n", mName.c_str());
    cache.SendItemsToMidiQueue(this, 0);
    std::vector<uint8_t> unsent;
    if (mAcceptsData && CFile::ReadWhole(getUnsentPath().c_str(), unsent, kSlots))
        for (uint8_t program : unsent)
            if (CSinglePatchNode* slot = program < kSlots ? getSlot(program) : nullptr; slot && slot->isInitialized()) {
                slot->setNeedSyncToDevice(true);
                mUnsentAtClose.set(program);
            }
    return true;
}

void CTalvoBank::loadFirmwareImages()
{
    for (int program = 0; program < kSlots; ++program) {
        const uint8_t* image = program < 64 ? mFirmwareImageA : mFirmwareImageB;
        const uint8_t* record = image + (program % 64) * kRecordSize;
        unsigned char dump[kLongDumpLength];
        std::memcpy(dump, kInitPatchTemplate, sizeof dump);
        std::memcpy(dump + 9, record, 256);
        std::memcpy(dump + 266, record + 256, 256);
        CMidiMessage::changeTarget(dump, sizeof dump, mBankNum, program);
        SendMidiEvent(dump, sizeof dump, 0, 0);
    }
}

void CTalvoBank::SendMidiEvent(const unsigned char* dump, unsigned long length, long time, int cable)
{
    if (!dump || length < 256)
        return;
    if (!isFromSynthesizer(dump) || dump[7] != mBankNum)
        return;
    if (dump[6] == talvo::sysex::kBankCRCReply && length >= kCRCReplyLength) {
        mNeedCRC = false;
        debug("bank %d got CRC data\n", mBankNum);
        for (int program = 0; program < kSlots; ++program)
            if (CSinglePatchNode* slot = getSlot(program); slot && !mUnsentAtClose.test(program))
                slot->checkAgainstCRC(dump[10 + 2 * program] * 128 + dump[9 + 2 * program]);
        mUnsentAtClose.reset();
    }
    if (dump[6] == talvo::sysex::kSingleDump) {
        if (CSinglePatchNode* slot = getSlot(dump[8])) {
            slot->SendMidiEvent(dump, length, time, cable);
            if (mSearchInterface)
                mSearchInterface->resetRequestClockIfOut();
        } else {
            debug("WARNING: no bank entry caught the patch\n");
            debug("Banknum is: %d, Buffer[8] is %d\n", mBankNum, dump[8]);
        }
    }
}

bool CTalvoBank::SaveIfNeeded()
{
    const bool needed = mNeedsSaving;
    if (needed) {
        for (auto& [key, child] : mChildren)
            if (child->SaveIfNeeded())
                debug("'%s' needed to be saved\n", child->getName().c_str());
    }
    mNeedsSaving = false;
    return needed;
}

void CTalvoBank::prepareForDeleteUninitializedPatches() { ClearKeepMarks(*this); }

bool CTalvoBank::DeleteUninitializedPatches() { return EmptyUnmarkedSlots(*this); }

void CTalvoBank::writeCache()
{
    debug("prepareDestruction");
    if (mCachePath.empty())
        return;
    CMidiMemoryQueue cache;
    std::vector<uint8_t> unsent;
    for (auto& [key, child] : mChildren) {
        auto* slot = dynamic_cast<CSinglePatchNode*>(child);
        if (slot && slot->isInitialized()) {
            slot->sendToTargetQueue(&cache, -1, -1, 2, false, false, false);
            if (mAcceptsData && slot->needSyncToDevice())
                unsent.push_back(static_cast<uint8_t>(slot->getKeyIndex()));
        }
    }
    const unsigned long size = cache.getBlobSize();
    std::vector<unsigned char> blob(size);
    if (size != 0 && cache.writeBlob(blob.data(), blob.size()) < 0)
        blob.clear();
    // The record of the slots still to be sent goes with the cache it was
    // made for: the old one first, the new one only beside a new cache.
    platform::fs::unlink(getUnsentPath().c_str());
    if (!CFile::ReplaceWhole(mCachePath.c_str(), blob.data(), blob.size())) {
        debug("Couldn't create Cache file '%s'\n", mCachePath.c_str());
        platform::log::Writef(platform::log::Channel::Console, LOG_ERR, "Couldn't create Cache file '%s'\n",
                              mCachePath.c_str());
    } else if (!unsent.empty() && !CFile::ReplaceWhole(getUnsentPath().c_str(), unsent.data(), unsent.size())) {
        debug("Couldn't record the unsent patches of '%s'\n", mCachePath.c_str());
    }
}

void CTalvoBank::prepareDestruction()
{
    if (!mNeedCRC && !mChildren.empty())
        writeCache();
    CExplorableRepositoryNodeWithMidiQueue::prepareDestruction();
}

bool CTalvoBank::getUnsyncedLocation(int& bank, int& program, CSinglePatchNode*& slotOut, int& nextBank,
                                     int& nextProgram)
{
    slotOut = nullptr;
    nextBank = nextProgram = -1;
    bool found = false;
    for (auto& [key, child] : mChildren) {
        auto* slot = dynamic_cast<CSinglePatchNode*>(child);
        if (!slot)
            continue;
        if (mAcceptsData && slot->needSyncToDevice()) {
            bank = mBankNum;
            program = slot->getKeyIndex();
            slotOut = slot;
            debug("found a patch to transmit that need synced to device: (%d,%d) '%s'\n", bank, program,
                  slot->getName().c_str());
            return true;
        }
        if (!slot->isInitialized()) {
            if (!found) {
                bank = mBankNum;
                program = slot->getKeyIndex();
                found = true;
                debug("found a patch to that is not initialized: (%d,%d) '%s'\n", bank, program,
                      slot->getName().c_str());
            } else if (nextBank < 0) {
                // Walk on: a slot to transmit further on still wins.
                nextBank = mBankNum;
                nextProgram = slot->getKeyIndex();
            }
        }
    }
    return found;
}

int CTalvoBank::getNumItemsToSync() const
{
    int count = 0;
    for (const auto& [key, child] : mChildren)
        if (auto* slot = dynamic_cast<const CSinglePatchNode*>(child); slot && slot->needSyncToDevice())
            ++count;
    return count;
}

int CTalvoBank::getNumItemsToRequest() const
{
    int count = 0;
    for (const auto& [key, child] : mChildren)
        if (auto* slot = dynamic_cast<const CSinglePatchNode*>(child); slot && !slot->isInitialized())
            ++count;
    return count;
}
