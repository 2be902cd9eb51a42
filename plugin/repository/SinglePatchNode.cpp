/*
 * Holds one patch slot's dump, name and state, and keeps its key, lists, searches and save marks
 * in step with them. New content comes in through SendMidiEvent, which copies it, may upgrade it,
 * files the slot under its new key and refreshes the lists; doInitialize and UnInitialize take the
 * same way with a template or with nothing. rename edits the stored dump in place, and
 * sendToTargetQueue sends out an adapted copy. mData is a view of the current dump, so it must be
 * set again whenever mStorage is reallocated.
 */
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/BankChange.h"
#include "plugin/util/StepLog.h"

#include "device/sysex/SingleDumpFormat.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/repository/PatchLevelUpdate.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/repository/RepositorySearchInterface.h"
#include "plugin/util/DebugLog.h"
#include "plugin/util/TextUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
constexpr int kNameOffset = static_cast<int>(talvo::sysex::dump::kNameOffset);
constexpr int kNameLength = static_cast<int>(talvo::sysex::dump::kNameLength);
// Positions in the dump of the two category bytes that performSearch compares.
constexpr int kCategory1 = 260;
constexpr int kCategory2 = 261;
} // namespace

CSinglePatchNode::CSinglePatchNode()
{
    mAcceptsData = true;
    mErasable = true;
    setClusterPriority(0);
}

CSinglePatchNode::~CSinglePatchNode() = default;

// Program 7 named "Lead" is shown as "007 Lead"; a patch without a program number shows its bare
// name.
std::string CSinglePatchNode::shownName() const
{
    if (mProgram < 0)
        return mName;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%03d ", mProgram);
    return prefix + mName;
}

// The key depends on the name, so whoever changes the name must take the old key first and hand
// both to the parent's updateKey, as SendMidiEvent and rename do.
std::string CSinglePatchNode::getKeyName() const { return mProgram < 0 ? mName : MakeKeyName(shownName()); }

std::string CSinglePatchNode::getRowName() const
{
    std::string row = getName();
    // The cast matters where char is signed: a byte such as 0xE4 would be negative, count as below
    // 0x20 and be blanked.
    for (char& c : row)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return row;
}

// A name holding CR or LF (only a dump another program made has one) is
// kept as it is; a table shows it as its row name, which the drag text
// (one line per row: the drop splits at LF and drops CR) carries, so the
// row's number and that name find it too.
std::vector<std::string> CSinglePatchNode::getPathNames() const
{
    std::vector<std::string> names = {getKeyName(), shownName()};
    if (mProgram >= 0 && getRowName() != mName) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%03d ", mProgram);
        names.push_back(prefix + getRowName());
    }
    return names;
}

int CSinglePatchNode::getBankNum() const { return mParent ? mParent->getBankNum() : 1; }

void CSinglePatchNode::nameFromDump()
{
    // The extra zero byte terminates a name that fills the whole field; a shorter one ends at its
    // first zero or at the end of the dump.
    char name[kNameLength + 1] = {};
    for (int i = 0; i < kNameLength && kNameOffset + i < mLength && mData[kNameOffset + i]; ++i)
        name[i] = static_cast<char>(mData[kNameOffset + i]);
    setName(name);
}

bool CSinglePatchNode::copyPatchDataFrom(const unsigned char* dump, unsigned long length)
{
    // Checked before anything is released, so a refused dump leaves the old content in place.
    if (!dump || length < kMinDumpLength || length > static_cast<unsigned long>(CMidiMessage::kMaxLength)) {
        debug("patch: refusing a dump of %lu bytes\n", length);
        return false;
    }
    setReceiverflag(true);
    // This frees mStorage, so the dump passed in must not point into it. It also clears the name,
    // length and state, which is why they are set afterwards.
    releaseLocalCopy();
    mStorage.assign(dump, dump + length);
    mData = mStorage.data();
    mLength = static_cast<int32_t>(length);
    mInitialized = true;
    // The name stays as the synthesizer holds it (a "/" too): the copy's CRC
    // is the synthesizer's, and paths find the patch by its key name.
    calcHash();
    nameFromDump();
    return true;
}

// The sum starts at byte 14, so bytes 5 and 10 to 12, which SameSound ignores too, do not change
// it. A dump shorter than kShortDumpLength gets 0.
void CSinglePatchNode::calcHash()
{
    mHash = 0;
    if (!mData || mLength < kShortDumpLength)
        return;
    for (int i = 14; i <= 264; ++i)
        mHash += mData[i];
}

// Drops the view and the state but does not free mStorage; releaseLocalCopy does both, since a
// view left behind would point at freed memory.
void CSinglePatchNode::forgetContent()
{
    mData = nullptr;
    mLength = 0;
    mHash = 0;
    mInitialized = false;
    mNeedSyncToDevice = false;
    mName.clear();
}

void CSinglePatchNode::releaseLocalCopy()
{
    mStorage.clear();
    mStorage.shrink_to_fit();
    forgetContent();
    mErasable = true;
}

// The memberships themselves stay, with matched cleared, so that doUpdateLists can ask the same
// searches again once the content has changed.
void CSinglePatchNode::leaveSearchLists()
{
    for (size_t i = 0; i < mSearchMemberships.size(); ++i) {
        if (!mSearchMemberships[i].matched)
            continue;
        mSearchMemberships[i].matched = false;
        mSearchMemberships[i].search->removeFromListOutCall(RepositoryLists::kSearch, nullptr, this, 0);
    }
}

void CSinglePatchNode::SendMidiEvent(const unsigned char* dump, unsigned long length, long /*time*/, int cable)
{
    // A dump equal to the stored one sets no save or sync mark. It does make the slot initialized
    // again, which is how a slot that checkAgainstCRC doubted is confirmed by the answer to its
    // request.
    if (dump && length > 0 && mData && static_cast<unsigned long>(mLength) == length &&
        std::memcmp(mData, dump, length) == 0) {
        mInitialized = true;
        setReceiverflag(true);
        return;
    }
    const bool withDump = dump && length > 0;
    // copyPatchDataFrom has the same limits, but by then the slot would have left its search
    // lists, so a bad length is turned away here first.
    if (withDump && (length < kMinDumpLength || length > static_cast<unsigned long>(CMidiMessage::kMaxLength))) {
        debug("patch \"%s\": ignoring a dump of %lu bytes\n", mName.c_str(), length);
        return;
    }
    // The old key has to be read before the content and name change, or the parent could not find
    // the entry to file anew.
    const std::string oldKey = getKeyName();
    leaveSearchLists();

    if (withDump) {
        debugIfFailed(copyPatchDataFrom(dump, length), "copyPatchDataFrom");
        if (mProgram >= 0)
            debugIfFailed(CMidiMessage::changeLocation(mStorage.data(), mStorage.size(), mProgram), "changeLocation");
        setReceiverflag(true);
    } else {
        releaseLocalCopy();
        setName(" ");
    }
    // Content that comes in on cable 2 is marked for sending to the synthesizer; content from
    // another cable clears the mark.
    mNeedSyncToDevice = cable == 2;

    if (withDump) {
        // The hash of the dump as it came in. If the update below changes the summed bytes, the
        // synthesizer holds something else than this slot, so the slot is marked for sending even
        // when no level was raised.
        const uint32_t keptHash = mHash;
        if (mParent && mParent->acceptsData() && (mLength == kShortDumpLength || mLength == kLongDumpLength)) {
            const bool raised = DoPatchUpdateInMemory(mStorage);
            // The update may widen a short dump (new storage) without
            // raising its level: the view of the dump follows the storage.
            mData = mStorage.data();
            mLength = static_cast<int32_t>(mStorage.size());
            if (raised)
                mNeedSyncToDevice = true;
        }
        calcHash();
        if (mHash != keptHash) {
            debug("patch \"%s\" changed hash due sync, so will be resynced to the device..\n", mName.c_str());
            mNeedSyncToDevice = true;
        }
        mInitialized = true;
    } else {
        mInitialized = false;
    }

    if (mParent)
        mParent->updateKey(oldKey, getKeyName());
    doUpdateLists();
    // A slot that belongs to no search yet is offered to them here; performSearch drops the
    // membership again if the slot is empty or the search is not active.
    if (mSearchMemberships.empty() && mSearchInterface)
        mSearchInterface->AttachSearchInterfaces(this);
    setReceiverflag(true);
    setNeedSaving();
    if (mParent)
        mParent->setNeedSaving();
}

void CSinglePatchNode::setNeedSaving()
{
    mNeedsSaving = true;
    const uint64_t change = CBankChange::Current();
    // Several edits within one change are noted once.
    if (std::find(mChanges.begin(), mChanges.end(), change) == mChanges.end())
        mChanges.push_back(change);
}

bool CSinglePatchNode::SaveIfNeeded()
{
    // The noted changes are forgotten before the base class saves, whatever the result of that
    // save.
    mChanges.clear();
    return CExplorableRepositoryNodeWithMidiQueue::SaveIfNeeded();
}

void CSinglePatchNode::doUpdateLists()
{
    using namespace RepositoryLists;
    if (isInList(kSinglesLoad)) {
        if (hasData())
            updateInList(kSinglesLoad, kActionSingleLoad);
        else
            removeFromList(kSinglesLoad);
    } else if (hasData()) {
        insertIntoList(kSinglesLoad, kActionSingleLoad);
    }
    // Unlike the load list, the save list also takes empty slots, as long as the parent accepts
    // data, so an emptied slot is updated there and not removed.
    if (isInList(kSinglesSave))
        updateInList(kSinglesSave, kActionSingleSave);
    else if (mParent && mParent->acceptsData())
        insertIntoList(kSinglesSave, kActionSingleSave);

    if (hasData()) {
        // performSearch may erase entries from mSearchMemberships, so the loop runs over a copy.
        std::vector<CRepositorySearchInterface*> searches;
        for (const auto& membership : mSearchMemberships)
            searches.push_back(membership.search);
        for (CRepositorySearchInterface* search : searches)
            performSearch(search);
    } else {
        // Ends because performSearch erases the membership of a slot without data; if it stopped
        // doing so, this would loop forever.
        while (!mSearchMemberships.empty())
            performSearch(mSearchMemberships.front().search);
    }
}

void CSinglePatchNode::performSearch(CRepositorySearchInterface* search)
{
    if (!search)
        return;
    // Looked up anew at each use, because adding or erasing a membership invalidates earlier
    // iterators.
    auto find = [&] {
        return std::find_if(mSearchMemberships.begin(), mSearchMemberships.end(),
                            [&](const RepositoryListMembership& m) { return m.search == search; });
    };
    if (find() == mSearchMemberships.end())
        mSearchMemberships.push_back({search, false});

    const bool active = search->isSearchActive();
    // An empty search text matches every name, and a category of 0 or less does not filter. With
    // category 5, one of the two bytes must be 5; a dump of 261 bytes or fewer cannot match a
    // category because byte 261 is missing.
    bool match = hasData() && active;
    if (match && !search->mSearchText.empty())
        match = findNoCase(mName.c_str(), search->mSearchText.c_str()) >= 0;
    if (match && search->mSearchCategory > 0) {
        const int category = search->mSearchCategory;
        match = mLength > kCategory2 && (static_cast<signed char>(mData[kCategory1]) == category ||
                                         static_cast<signed char>(mData[kCategory2]) == category);
    }

    using namespace RepositoryLists;
    // The matched flag records whether the search list holds this slot, so a match is an update or
    // an insertion, and a lost match is removed once.
    if (match) {
        auto it = find();
        if (it->matched) {
            search->updateInListOutCall(kSearch, nullptr, this, 0, kActionSingleLoad);
        } else {
            it->matched = true;
            search->insertIntoListOutCall(kSearch, nullptr, this, 0, kActionSingleLoad);
        }
    } else {
        auto it = find();
        if (it != mSearchMemberships.end() && it->matched) {
            it->matched = false;
            search->removeFromListOutCall(kSearch, nullptr, this, 0);
        }
    }
    // A membership is kept only while the slot has data and the search is active; doUpdateLists
    // relies on this to empty the list.
    if (!hasData() || !active) {
        auto it = find();
        if (it != mSearchMemberships.end())
            mSearchMemberships.erase(it);
    }
}

void CSinglePatchNode::prepareDestruction()
{
    // Has to come before the clear, which forgets the searches that still list this node.
    leaveSearchLists();
    mSearchMemberships.clear();
    CExplorableRepositoryNodeWithMidiQueue::prepareDestruction();
}

void CSinglePatchNode::UnInitialize()
{
    setReceiverflag(true);
    // No dump means emptying: the slot loses its data, is marked for saving and, with cable 0, is
    // not marked for sending.
    SendMidiEvent(nullptr, 0, 0, 0);
}

void CSinglePatchNode::doInitialize()
{
    unsigned char copy[kLongDumpLength];
    std::memcpy(copy, kInitPatchTemplate, sizeof copy);
    debugIfFailed(CMidiMessage::changeTarget(copy, sizeof copy, mParent ? mParent->getBankNum() : 1, mProgram), "changeTarget");
    std::memcpy(copy + kNameOffset, "!NOTSYNCED", kNameLength);
    SendMidiEvent(copy, sizeof copy, 0, 2);
    // Cable 2 has just set this mark. It is taken back so that the template is not sent over the
    // patch the synthesizer holds, while the slot still counts as initialized.
    mNeedSyncToDevice = false;
}

bool CSinglePatchNode::checkAgainstCRC(int crc)
{
    // True here means that nothing was compared: the CRC is checked for full-length dumps alone.
    if (!hasData() || mLength != kLongDumpLength)
        return true;
    const int computed = talvo::sysex::dump::DumpCrc(mData);
    if (computed == crc)
        return true;
    debug("  patch '%s' crc %d/%d (%d)", mName.c_str(), computed, crc, computed - crc);
    // The data stays, but the slot counts as unknown, and sendToTargetQueue does not send it as a
    // dump until new content or an identical dump comes in.
    mInitialized = false;
    return false;
}

bool CSinglePatchNode::holdsSameSound(const CSinglePatchNode& other) const
{
    return hasData() && other.hasData() && SameSound(mData, mLength, other.mData, other.mLength);
}

bool CSinglePatchNode::SameSound(const unsigned char* a, int aLength, const unsigned char* b, int bLength)
{
    // Two dumps of length 0 are equal even with null pointers; otherwise both pointers are needed.
    if (aLength != bLength || (aLength > 0 && (!a || !b)))
        return false;
    using namespace talvo::sysex::dump;
    // These bytes say where a dump belongs, or are checksums, so the same sound stored in two
    // slots may differ in them.
    auto address = [](int i) {
        return i == 5 || i == int(kBank) || i == int(kProgram) || (i >= 10 && i <= 12) || i == int(kChecksum1) ||
               i == int(kChecksum2);
    };
    for (int i = 0; i < aLength; ++i)
        if (a[i] != b[i] && !address(i))
            return false;
    return true;
}

void CSinglePatchNode::rename(const std::string& name)
{
    // The name is written into the dump itself, so the slot must own the storage it views. If a
    // condition fails, the name stays and just the lists are refreshed.
    if (mParent && mParent->acceptsData() && mInitialized && mData == mStorage.data() &&
        mLength >= kShortDumpLength) {
        leaveSearchLists();
        const std::string oldKey = getKeyName();
        debugIfFailed(CMidiMessage::changeName(mStorage.data(), mStorage.size(), name.c_str()), "changeName");
        // Read back from the dump, so the node shows the name as it was stored.
        nameFromDump();
        calcHash();
        mParent->updateKey(oldKey, getKeyName());
        mNeedSyncToDevice = true;
        setNeedSaving();
        mParent->setNeedSaving();
    }
    doUpdateLists();
}

void CSinglePatchNode::sendToTargetQueue(CMidiQueue* target, int bank, int program, int cable, bool upgrade,
                                         bool asProgramChange, bool withDisplayHint)
{
    if (!target)
        return;
    const bool inDeviceBank = mParent && mParent->isDeviceBank();
    // For bank 0, a patch of a device bank can be selected instead of sent. The low four bits of
    // program give the MIDI channel: program 3 sends 0xB3 and 0xC3. The bank goes out counted from
    // zero, so bank 2 is sent as 1, and the bank select must precede the program change to apply
    // to it.
    if (asProgramChange && inDeviceBank && bank == 0) {
        if (!hasData())
            return;
        debug("Suitable for program change");
        const unsigned char part = static_cast<unsigned char>(program & 0x0F);
        const unsigned char bankSelect[3] = {static_cast<unsigned char>(0xB0 | part), 0x00, 0x00};
        const unsigned char bankLow[3] = {static_cast<unsigned char>(0xB0 | part), 0x20,
                                          static_cast<unsigned char>((mParent->getBankNum() - 1) & 0x7F)};
        const unsigned char programChange[2] = {static_cast<unsigned char>(0xC0 | part), mData[8]};
        target->SendMidiEvent(bankSelect, sizeof bankSelect, 0, 2);
        target->SendMidiEvent(bankLow, sizeof bankLow, 0, 2);
        target->SendMidiEvent(programChange, sizeof programChange, 0, 2);
        return;
    }
    if (!hasData() || !mInitialized)
        return;
    // Target, display hint and upgrade change this copy alone; the stored dump keeps its own place
    // and level. A negative program leaves the address in the copy as it is.
    std::vector<unsigned char> copy(mData, mData + mLength);
    if (program >= 0)
        debugIfFailed(CMidiMessage::changeTarget(copy.data(), copy.size(), bank, program), "changeTarget");
    if (withDisplayHint && copy.size() > 12) {
        if (inDeviceBank && bank == 0) {
            debug("Dump shall be displayed with RAM");
            // Bytes 10 to 12 are among those SameSound ignores, so the hint does not make the dump
            // count as another sound.
            copy[10] = 0;
            copy[11] = static_cast<unsigned char>(mParent->getBankNum() & 0x7F);
            copy[12] = static_cast<unsigned char>(mProgram & 0x7F);
        } else {
            debug("Dump shall be displayed with LIB");
            copy[10] = 0x20;
        }
    }
    // The upgrade may change the size of the copy, so the length is read from it afterwards.
    if (upgrade)
        debugIfFailed(DoPatchUpdateInMemory(copy), "DoPatchUpdateInMemory");
    target->SendMidiEvent(copy.data(), copy.size(), -1, cable);
}

// First half of a refresh: the marks are cleared, each dump that SendMidiEvent accepts sets its
// slot's mark again, and EmptyUnmarkedSlots then empties the slots that got none.
void ClearKeepMarks(CRepositoryNode& bank)
{
    for (auto it = bank.getChildIterator(); it != bank.getChildEndIterator(); ++it)
        if (auto* slot = dynamic_cast<CExplorableRepositoryNode*>(it->second))
            slot->setReceiverflag(false);
}

bool EmptyUnmarkedSlots(CRepositoryNode& bank)
{
    bool any = false;
    // Emptying a slot re-files it under a new key: scan again from the first.
    for (bool again = true; again;) {
        // The scan ends because an emptied slot has its mark set and no data, so the next pass
        // skips it. Without the break the iterator could be stale after the slot was filed anew.
        again = false;
        for (auto it = bank.getChildIterator(); it != bank.getChildEndIterator(); ++it) {
            auto* slot = dynamic_cast<CSinglePatchNode*>(it->second);
            // A slot that holds nothing is left alone: emptying it again
            // would mark it changed, and a save would then refuse what
            // another instance stored there as a change made on both sides.
            if (slot && !slot->getReceiverflag() && (slot->isInitialized() || slot->hasData())) {
                slot->UnInitialize(); // sets the keep mark
                any = again = true;
                break;
            }
        }
    }
    return any;
}
