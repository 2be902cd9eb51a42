#include "plugin/repository/TalvoBank.h"
#include "plugin/util/StepLog.h"

#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/MidiMessage.h"
#include "device/sysex/SysExHeader.h"
#include "plugin/repository/BankCacheImage.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/repository/RepositorySearchInterface.h"
#include "plugin/repository/SaveProblems.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/storage/File.h"
#include "plugin/storage/FileSave.h"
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
constexpr size_t kMaxCacheSize = BankCacheImage::kMaxSize;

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
        debugIfFailed(addChild(slot), "addChild");
        if (!mAcceptsData)
            slot->UnInitialize();
    }
    const bool fromCache = mAcceptsData || mUserFlashBank || !mFirmwareImageA || !mFirmwareImageB;
    const bool cacheOpened = fromCache && loadCache();
    if (!cacheOpened && mFirmwareImageA && mFirmwareImageB && !mUserFlashBank)
        loadFirmwareImages();
    noteStart();
    insertIntoList(RepositoryLists::kBanks, RepositoryLists::kActionBank);
    if (mAcceptsData)
        insertIntoList(RepositoryLists::kBanksAccepting, RepositoryLists::kActionBank);
    return kSlots;
}

bool CTalvoBank::loadCache()
{
    // One file, replaced whole by a rename: a read sees the whole of one
    // save and its record, without the folder's lock. (An earlier version's
    // record file beside it is read after it; that version wrote it after
    // its cache.)
    std::vector<uint8_t> bytes;
    if (mCachePath.empty() || !CFile::exists(mCachePath.c_str()))
        return false;
    BankCacheImage cache;
    if (!CFile::ReadWhole(mCachePath.c_str(), bytes, kMaxCacheSize)) {
        debug("bank %s: cache file empty, unreadable or larger than %zu bytes: ignored\n", mName.c_str(),
              kMaxCacheSize);
    } else if (!cache.read(bytes.data(), bytes.size())) {
        debug("bank %s: damaged cache file, keeping what was read\n", mName.c_str());
    }
    if (!cache.hasRecord) {
        std::vector<uint8_t> record;
        if (CFile::ReadWhole(getUnsentPath().c_str(), record, kSlots))
            cache.takeRecordFile(record);
    }
    for (int program = 0; program < kSlots; ++program) {
        mReadDumps[size_t(program)] = BankCacheImage::Fingerprint(cache.dumps[size_t(program)]);
        mReadUnsent[size_t(program)] = cache.unsent.test(size_t(program)) && !cache.dumps[size_t(program)].empty();
    }
    if (!mAcceptsData && mSyncRequested) {
        debug("--- don't load cache file for bank %s\n", mName.c_str());
        return true;
    }
    for (const BankCacheImage::Dump& dump : cache.dumps)
        if (!dump.empty())
            SendMidiEvent(dump.data(), static_cast<unsigned long>(dump.size()), 0, 0);
    if (mAcceptsData)
        for (int program = 0; program < kSlots; ++program)
            if (CSinglePatchNode* slot = getSlot(program); slot && slot->isInitialized() && mReadUnsent.test(size_t(program))) {
                slot->setNeedSyncToDevice(true);
                mUnsentAtClose.set(size_t(program));
            }
    return true;
}

void CTalvoBank::noteStart()
{
    for (int program = 0; program < kSlots; ++program) {
        CSinglePatchNode* slot = getSlot(program);
        mStartDumps[size_t(program)] = BankCacheImage::Fingerprint(slotDump(program));
        mStartUnsent[size_t(program)] = mAcceptsData && slot && slot->isInitialized() && slot->needSyncToDevice();
    }
}

std::vector<uint8_t> CTalvoBank::slotDump(int program)
{
    CSinglePatchNode* slot = getSlot(program);
    if (!slot || !slot->isInitialized())
        return {};
    CMidiMemoryQueue one;
    slot->sendToTargetQueue(&one, -1, -1, 2, false, false, false);
    if (one.size() == 0)
        return {};
    return std::vector<uint8_t>(one.getItem(0), one.getItem(0) + one.getItemSize(0));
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
        debugIfFailed(CMidiMessage::changeTarget(dump, sizeof dump, mBankNum, program), "changeTarget");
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
                debugIfFailed(slot->checkAgainstCRC(dump[10 + 2 * program] * 128 + dump[9 + 2 * program]), "checkAgainstCRC");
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
    // Under the folder's lock: the cache as it is now (another instance of
    // this or another process may have closed its banks since this one read
    // it), this bank's changes onto it, the whole written or none of it.
    CFileSave save(mCachePath, CFileSave::Folder::kMake);
    std::vector<uint8_t> bytes;
    const CFileSave::Current current =
        save.isLocked() ? save.readCurrent(bytes, kMaxCacheSize) : CFileSave::Current::kUnreadable;
    BankCacheImage disk;
    // A damaged cache is no other instance's work: it is written again
    // from this bank (as if unchanged since this bank read it).
    const bool damaged = current == CFileSave::Current::kRead && !disk.read(bytes.data(), bytes.size());
    if (damaged)
        debug("bank %s: the cache on disk is damaged; written again from this bank\n", mName.c_str());
    const bool recordFile = current != CFileSave::Current::kUnreadable && CFile::exists(getUnsentPath().c_str());
    if (recordFile && !disk.hasRecord) {
        std::vector<uint8_t> record;
        if (CFile::ReadWhole(getUnsentPath().c_str(), record, kSlots))
            disk.takeRecordFile(record);
    }
    // Per program (the rule): a slot changed here (its patch, or whether it
    // is still to be sent) is written as this bank has it, unless another
    // instance changed it too and left a patch still to be sent, which this
    // bank has not: that one stays to go out (two patches still to be sent
    // keep the one of the later close, the user's last act this computer
    // knows). A slot not changed here keeps what another instance wrote
    // since this bank read the cache, else this bank's (its own patch, a
    // firmware image's).
    BankCacheImage merged;
    std::vector<int> storedHere; // still to be sent, stored since the bank was read
    for (int program = 0; program < kSlots; ++program) {
        const size_t p = size_t(program);
        CSinglePatchNode* slot = getSlot(program);
        BankCacheImage::Dump mine = slotDump(program);
        const bool mineUnsent = mAcceptsData && !mine.empty() && slot && slot->needSyncToDevice();
        const bool changedHere = BankCacheImage::Fingerprint(mine) != mStartDumps[p] || mineUnsent != mStartUnsent[p];
        const bool diskUnsent = disk.unsent.test(p) && !disk.dumps[p].empty();
        const bool changedOnDisk = !damaged && (BankCacheImage::Fingerprint(disk.dumps[p]) != mReadDumps[p] ||
                                                diskUnsent != mReadUnsent[p]);
        if (changedHere && mineUnsent)
            storedHere.push_back(program);
        if (changedOnDisk && (!changedHere || (diskUnsent && !mineUnsent))) {
            merged.dumps[p] = disk.dumps[p];
            merged.unsent[p] = diskUnsent;
        } else {
            merged.dumps[p] = std::move(mine);
            merged.unsent[p] = mineUnsent;
        }
    }
    const std::vector<uint8_t> image = merged.image(recordFile);
    if (current != CFileSave::Current::kUnreadable && !image.empty() && save.replace(image.data(), image.size())) {
        if (recordFile)
            debugIfRefused(platform::fs::unlink(getUnsentPath().c_str()), "unlink"); // the cache carries its record now
        return;
    }
    // The cache on disk stays as it was, with its own record; what this
    // bank learnt from the synthesizer comes again from it. Patches stored
    // here that it has not received are the user's: their loss is told.
    const std::string why = save.error() ? save.errorText() : std::string("the cache cannot be read");
    debug("Couldn't create Cache file '%s': %s\n", mCachePath.c_str(), why.c_str());
    platform::log::Writef(platform::log::Channel::Console, LOG_ERR, "Couldn't create Cache file '%s'\n",
                          mCachePath.c_str());
    if (!storedHere.empty())
        CSaveProblems::Report({CSaveProblem::Kind::kNotWritten, mCachePath, storedHere,
                               "Patches stored into the bank \"" + mName +
                                   "\" did not reach the synthesizer and could not be kept on this computer.",
                               "Reason: " + why + ". Store them again once the synthesizer is connected."});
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
