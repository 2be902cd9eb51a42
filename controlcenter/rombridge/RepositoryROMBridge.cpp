/*
 * Reads patches from a repository through a single bank watch and hands them out as raw dumps,
 * 512-byte patches, names or a whole bank image. A read points the watch at the bank, has one dump
 * put into mScratch and copies it from there; all reads share both, so a result must be copied
 * before the next fetch. The derived class opens a repository for one location and creates the
 * watch, without which reads return false. Incoming MIDI is queued by SendMidiEvent and taken in
 * when the repository idles.
 */
#include "controlcenter/rombridge/RepositoryROMBridge.h"

#include "controlcenter/rombridge/SingleInitDump.h"
#include "device/sysex/SingleDumpFormat.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/repository/Repository.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/repository/RepositoryLocationBase.h"
#include "plugin/repository/RepositoryNodeDescr.h"
#include "plugin/util/DebugLog.h"

#include <cstdio>
#include <cstring>
#include "plugin/util/StepLog.h"

namespace {

namespace dump = talvo::sysex::dump;
constexpr int kPatchBytes = 512;
constexpr int kPrograms = 128;
// The target bank written into the dumps in the scratch queue, not the bank they are read from.
constexpr int kScratchBank = 1;

// Patch bytes from the two data pages of a single dump.
void PatchFromDump(const uint8_t* from, uint8_t* patch)
{
    // The two pages lie apart in the dump and are joined here without a gap.
    std::memcpy(patch, from + dump::kFirstHalf, dump::kHalfLength);
    std::memcpy(patch + dump::kHalfLength, from + dump::kSecondHalf, dump::kHalfLength);
}

} // namespace

RepositoryROMBridge::RepositoryROMBridge() : mRepository(new CRepository()) {}

RepositoryROMBridge::~RepositoryROMBridge()
{
    // The watch belongs to the repository, so it is given back before the repository is deleted.
    if (mWatcher >= 0)
        mRepository->deleteBankWatchReference(mWatcher);
    delete mRepository;
}

bool RepositoryROMBridge::getNumBanks(int& count, uint64_t& counter)
{
    return mRepository->getRepListSize(RepositoryLists::kBanks, count, counter);
}

bool RepositoryROMBridge::getBankName(int index, uint64_t counter, char* name, int maxLength)
{
    if (!name || maxLength < 0)
        return true;
    _RepositoryNodeDescr descr;
    debugIfFailed(mRepository->getRepListEntryNoLock(RepositoryLists::kBanks, counter, index, descr), "getRepListEntryNoLock");
    // 0 sets no bound: the caller's buffer holds any entry's name.
    const size_t size = maxLength == 0 ? sizeof descr.name : size_t(maxLength);
    // Cuts a long name to fit and still ends it: a maxLength of 11 gives at most 10 characters and
    // the zero.
    std::snprintf(name, size, "%s", descr.name);
    return true;
}

void RepositoryROMBridge::fetchPatch(int program, uint8_t* initCopy)
{
    // Leaves the program's dump as item 0 of mScratch. An entry that is not initialized gets the
    // INIT dump instead, copied first because changeTarget edits the bytes in place and
    // gSingleInitDump is shared. The caller's initCopy must hold dump::kLongLength bytes.
    mScratch.clear();
    if (mRepository->bankWatchIsEntryInitialized(mWatcher, program)) {
        mRepository->bankWatchSendPatchTo(mWatcher, program, kScratchBank, program, 0, &mScratch, true, false);
    } else {
        std::memcpy(initCopy, gSingleInitDump, dump::kLongLength);
        debugIfFailed(CMidiMessage::changeTarget(initCopy, dump::kLongLength, kScratchBank, program), "changeTarget");
        mScratch.SendMidiEvent(initCopy, dump::kLongLength, 0, 0);
    }
}

void RepositoryROMBridge::readPatch(int program, uint8_t* patch)
{
    uint8_t init[dump::kLongLength];
    fetchPatch(program, init);
    const uint8_t* item = mScratch.getItem(0);
    // A missing or short item falls back to the INIT patch, so the patch is filled either way;
    // getRawPatch returns false in that case.
    if (item && mScratch.getItemSize(0) >= dump::kLongLength) {
        PatchFromDump(item, patch);
    } else {
        debug("Could not get pointer to patch number %d -- using INIT patch\n", program);
        PatchFromDump(gSingleInitDump, patch);
    }
}

bool RepositoryROMBridge::watch(int bank)
{
    // A bank past the list has nothing to watch: the watch would answer
    // every program as empty, and the bank would pass for one of INIT
    // patches (an export's flash files, a backup's factory bank).
    int count = 0;
    uint64_t counter = 0;
    static_cast<void>(getNumBanks(count, counter));
    // With 5 banks in the list, bank 4 is the last one accepted. Having no watch yet is refused
    // without a message.
    if (mWatcher < 0 || bank < 0 || bank >= count) {
        if (mWatcher >= 0)
            debug("ERROR: bank %d is not in the repository's list of %d banks\n", bank, count);
        return false;
    }
    mRepository->changeBankReference(mWatcher, bank);
    return true;
}

bool RepositoryROMBridge::getPatch(int bank, int program, uint8_t* patch)
{
    if (!watch(bank))
        return false;
    readPatch(program, patch);
    return true;
}

bool RepositoryROMBridge::getRawPatch(int bank, int program, uint8_t* out)
{
    if (!watch(bank))
        return false;
    // The caller's buffer also serves as the INIT copy, so it may have been written even when this
    // returns false. It must hold dump::kLongLength bytes.
    fetchPatch(program, out);
    const uint8_t* item = mScratch.getItem(0);
    if (!item || mScratch.getItemSize(0) < dump::kLongLength) {
        debug("Could not get pointer to patch number %d\n", program);
        return false;
    }
    std::memcpy(out, item, dump::kLongLength);
    return true;
}

bool RepositoryROMBridge::getPatchName(int bank, int program, char* name)
{
    uint8_t patch[kPatchBytes];
    if (!getPatch(bank, program, patch))
        return false;
    // The name lies at byte 240 of the joined patch. The caller's buffer needs one byte more than
    // dump::kNameLength for the zero.
    std::memcpy(name, patch + 240, dump::kNameLength);
    name[dump::kNameLength] = 0;
    return true;
}

bool RepositoryROMBridge::makeROMBank(int bank, uint8_t* image)
{
    // The watcher is pointed at the bank once for its 128 programs.
    if (!image || !watch(bank))
        return false;
    mScratch.clear();
    uint8_t patch[kPatchBytes];
    for (int program = 0; program < kPrograms; ++program) {
        readPatch(program, patch);
        // Program 3 starts at byte 1536; the image must hold 128 * 512 = 65536 bytes. Empty
        // programs are filled with the INIT patch.
        std::memcpy(image + kPatchBytes * program, patch, kPatchBytes);
    }
    return true;
}

void RepositoryROMBridgeTZN::initialize(const char* url, CMidiQueue* target, int model, const char* name)
{
    // Starts over on each call. The old watch goes before its repository, and mWatcher is -1
    // before the arguments are checked, so an early return leaves an empty repository whose banks
    // watch() refuses.
    if (mWatcher >= 0)
        mRepository->deleteBankWatchReference(mWatcher);
    mWatcher = -1;
    delete mRepository;
    mRepository = new CRepository();
    if (!url) {
        debug("Repo URL is invalid!\n");
        return;
    }
    std::snprintf(mURL, sizeof mURL, "%s", url);
    if (!name) {
        debug("Repo name is invalid\n");
        return;
    }
    std::snprintf(mName, sizeof mName, "%s", name);
    mModel = model;
    mRepository->Initialize(model);
    debugIfFailed(mRepository->addLocation(mName, mURL, kForkDeviceBanks), "addLocation");
    // Created on the new repository once its location is added; from here on watch() can accept a
    // bank.
    mWatcher = mRepository->createBankWatchReference(RepositoryLists::kBanks, 0, this);
    mTarget = target;
}

void RepositoryROMBridgeTZN::initialize(const char* serial, int ramBanks, int romBanks, const char* letters,
                                        CMidiQueue* target, int model, const char* name)
{
    char url[kDeviceURLSize];
    // A null serial or letters becomes an empty part, as %s must not be given null. The local
    // buffer is enough because the other initialize copies it into mURL.
    std::snprintf(url, sizeof url, "talvo://%s/%d/%d/%s", serial ? serial : "", ramBanks, romBanks,
                  letters ? letters : "");
    initialize(url, target, model, name);
}

// Passing the target lets the repository send its requests too, unlike takeWaitingDumps.
bool RepositoryROMBridgeTZN::idle() { return mRepository->idle(mTarget); }

// The application's own idle never sends the repository's requests: in update
// mode the synthesizer answers none. Its idle without a target only takes
// the waiting dumps in (and saves what needs saving).
void RepositoryROMBridgeTZN::takeWaitingDumps() { debugIfFailed(mRepository->idle(nullptr), "CRepository::idle"); }

void RepositoryROMBridgeTZN::SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int part)
{
    debug("Sending MIDI data to repository\n");
    // Only queues the bytes; the repository takes them in at a later idle() or takeWaitingDumps().
    debugIfFailed(mRepository->SendMidiToFIFO(bytes, length, time, part), "SendMidiToFIFO");
}
