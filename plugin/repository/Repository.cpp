/*
 * Merges the entries of several locations (device banks, file folders, search results) into
 * numbered lists and keeps subscribers, change counters and bank-watch references in step with
 * them. A list is the locations' entries laid end to end in the order of mLocations, so a global
 * index is a location's start plus its local index. Locations report changes through the three
 * out-calls, which adjust counter, size and references before the listeners hear of it. Folder
 * locations are held through the shared repository, while device banks and search results belong
 * to this object. Saves, re-reading and closing depend on a fixed order: save, release views, then
 * destroy nodes.
 */
#include "plugin/repository/Repository.h"
#include "plugin/util/StepLog.h"

#include "platform/system/FileRoot.h"
#include "plugin/libraryfiles/PatchLibrarySMFDecoder.h"
#include "plugin/model/MidiMessage.h"
#include "device/sysex/SysExHeader.h"
#include "plugin/repository/FileLocation.h"
#include "plugin/repository/FileNode.h"
#include "plugin/repository/SaveProblems.h"
#include "plugin/repository/PatchTemplates.h"
#include "plugin/repository/RemoteSetFile.h"
#include "plugin/repository/RepositorySearchResult.h"
#include "plugin/repository/SharedRepository.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/repository/TalvoBanksLocation.h"
#include "plugin/storage/File.h"
#include "plugin/storage/FileSave.h"
#include "plugin/storage/LocationURL.h"
#include "plugin/storage/RepositoryFolders.h"
#include "plugin/storage/SpecialFolders.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

CRepository::CRepository() : CRepository(CSharedRepository::Instance()) {}

CRepository::CRepository(CSharedRepository& shared) : mShared(&shared)
{
    // Counters begin at 1 so that a caller's 0 means "nothing seen yet": changedSince(list, 0) is
    // true for a list that has not changed since start-up. The internal lookups pass 0 for this
    // reason, and their result then does not depend on an earlier read.
    std::fill(std::begin(mListChangeCounters), std::end(mListChangeCounters), 1);
}

CRepository::~CRepository()
{
    // Set before the clean-up: the out-calls return at once when it is set, and cleanUpRepository
    // leaves out its save.
    mClosing = true;
    if (!mLocationsByKey.empty() || mSearchResult)
        cleanUpRepository();
}

// Lists ---------------------------------------------------------------------

void CRepository::subscribeToList(int list, CRepositoryListNotificationListener* listener)
{
    if (!RepositoryLists::IsValid(list) || !listener)
        return;
    std::lock_guard lock(mLock);
    // The new listener is registered and then told of the entries already there, one entryInserted
    // each in index order, so it can build its copy from insertions alone. Both happen under the
    // lock, so no change from another thread falls between the two.
    mSubscribers[list].push_back(listener);
    for (int i = 0; i < mListSizes[list]; ++i) {
        _RepositoryNodeDescr descr;
        debugIfFailed(getRepListEntryNoLock(list, 0, i, descr), "getRepListEntryNoLock");
        listener->entryInserted(list, descr.node, i, descr.action);
    }
}

void CRepository::unsubscribeFromList(int list, CRepositoryListNotificationListener* listener)
{
    if (!RepositoryLists::IsValid(list))
        return;
    std::lock_guard lock(mLock);
    auto& subscribers = mSubscribers[list];
    subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), listener), subscribers.end());
}

// Compares for inequality, not order, so a counter value that was never handed out also counts as
// changed.
bool CRepository::changedSince(int list, uint64_t counter) const { return counter != mListChangeCounters[list]; }

// The counter goes both ways: the caller passes the value it last saw and gets the present one
// back. The result tells whether the list changed between the two, so false with a valid list
// means "still as you know it", and size is filled in either way. An invalid list leaves both size
// and counter untouched.
bool CRepository::getRepListSize(int list, int& size, uint64_t& counter)
{
    if (!RepositoryLists::IsValid(list))
        return false;
    std::lock_guard lock(mLock);
    size = mListSizes[list];
    const bool changed = changedSince(list, counter);
    counter = mListChangeCounters[list];
    return changed;
}

bool CRepository::getRepListEntry(int list, uint64_t counter, int index, _RepositoryNodeDescr& descr)
{
    std::lock_guard lock(mLock);
    return getRepListEntryNoLock(list, counter, index, descr);
}

// Walks the locations and subtracts the entries of those passed. With child counts 3 and 5, index
// 4 is not in 0..2, before becomes 3, and 4 lies in 3..7, so the second location is asked for its
// local entry 1. The caller must hold mLock.
bool CRepository::getRepListEntryNoLock(int list, uint64_t counter, int index, _RepositoryNodeDescr& descr)
{
    descr.clear();
    if (!RepositoryLists::IsValid(list))
        return false;
    int before = 0;
    for (CRepositoryLocation* location : mLocations) {
        const int count = location->getChildCount(list);
        if (index >= before && index < before + count) {
            descr = location->getVectorEntry(list, index - before);
            break;
        }
        before += count;
    }
    // Tells only whether the list changed since counter, not whether the index was found. An index
    // outside the list leaves the descriptor cleared, so callers have to look at its node.
    return changedSince(list, counter);
}

bool CRepository::getRepListIndexOfPath(int list, uint64_t counter, const std::string& path, int& index)
{
    if (!RepositoryLists::IsValid(list))
        return false;
    std::lock_guard lock(mLock);
    // -1 stays when no location knows the path. As in the other lookups, the result speaks of the
    // counter and not of success, so the caller must test index.
    index = -1;
    const std::vector<std::string> parts = CRepositoryNode::SplitPath(path);
    int before = 0;
    // Each location whose name takes the first parts, as it is shown or as
    // a key, is asked in turn; a path must name something below it.
    for (CRepositoryLocation* location : mLocations) {
        for (size_t taken : location->pathPartsTaken(parts, 0)) {
            if (taken >= parts.size())
                continue;
            // The index is local to the location. With 3 entries in the locations before it, a
            // local 2 becomes the global 5.
            const int local = location->getLocalEntryIndex(list, parts, taken);
            if (local >= 0) {
                index = before + local;
                return changedSince(list, counter);
            }
        }
        before += location->getChildCount(list);
    }
    return changedSince(list, counter);
}

// Sends a bare listChanged, which makes listeners read the list again. It is silent while
// notifications are held back, so whoever holds them back must call this afterwards. The loop runs
// over a copy because a listener may subscribe or unsubscribe from inside its call, which would
// invalidate iterators of the real vector.
void CRepository::notifyListSubscribers(int list)
{
    if (!RepositoryLists::IsValid(list))
        return;
    std::lock_guard lock(mLock);
    if (mNotificationsSuppressed)
        return;
    const auto subscribers = mSubscribers[list];
    for (CRepositoryListNotificationListener* listener : subscribers)
        listener->listChanged();
}

// Passes an action on without touching counters or sizes. Unlike notifyListSubscribers it does not
// look at mNotificationsSuppressed, so actions get through during a re-read as well.
void CRepository::announce(int action, int list, int value, void* data)
{
    if (!RepositoryLists::IsValid(list))
        return;
    std::lock_guard lock(mLock);
    const auto subscribers = mSubscribers[list];
    for (CRepositoryListNotificationListener* listener : subscribers)
        listener->listAction(action, list, value, data);
}

void CRepository::execute(kTriggerActionsEnum action, int list, int value, void* data)
{
    if (!RepositoryLists::IsValid(list))
        return;
    std::lock_guard lock(mLock);
    // announce takes mLock again on the same thread, so the lock has to be a recursive one. The
    // save cycle is asked for after the listeners have acted, and also when the list has no
    // listener.
    announce(action, list, value, data);
    mNeedsSaveCycle = true;
}

// List out-calls --------------------------------------------------------------

int CRepository::getLocationStart(int list, const CRepositoryNode* location) const
{
    // Counts only the locations in front, so the result is the same before and after the location
    // changes its own entries. A location that is not in mLocations gets the total of all, which
    // is why removals must be reported while it is still in there.
    int start = 0;
    for (CRepositoryLocation* each : mLocations) {
        if (each == location)
            break;
        start += each->getChildCount(list);
    }
    return start;
}

template <typename Notify>
void CRepository::notifyEntry(int list, Notify notify)
{
    // A subscriber may leave while it hears of the change.
    const auto subscribers = mSubscribers[list];
    for (CRepositoryListNotificationListener* listener : subscribers) {
        // The entry call goes out even while notifications are held back; only the listChanged
        // that follows it is dropped.
        notify(listener);
        if (!mNotificationsSuppressed)
            listener->listChanged();
    }
}

// A bank-watch reference names its entry, not its place: an entry coming or
// going before it moves its index with it, as the selected-bank parameter's
// value moves (an insertion at its very place too; none into a list it
// named no entry of yet, where it waits for its entry to come). Its own
// entry's removal leaves the index (the parameter then names the entry that
// followed); the reference's view, which showed the removed entry, shows
// nothing and its operations are refused (watchedBank) until the client
// chooses again. While the folders are read again (their nodes destroyed
// and made anew, the notifications held back) the references stay as they
// are: the reading's end binds each to what its index names then
// (reattachReferences), as the bank tables have always been shown after a
// refresh.
void CRepository::followEntries(int list, int global, int step)
{
    if (mNotificationsSuppressed)
        return;
    for (CRepositoryClientReference& ref : mBankWatchReferences) {
        if (!ref.client || ref.list != list)
            continue;
        // With entry 5 in a list of 8, an insertion at 3 or 5 makes it 6, a removal at 3 makes it
        // 4, and a removal at 5 leaves it at 5. Entry 9 in the same list names nothing yet, so an
        // insertion leaves it at 9.
        if (step > 0 && ref.entry >= global && ref.entry < mListSizes[list])
            ++ref.entry;
        else if (step < 0 && ref.entry > global)
            --ref.entry;
    }
}

void CRepository::insertIntoListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index, int action)
{
    if (mClosing || !RepositoryLists::IsValid(list))
        return;
    const int global = getLocationStart(list, location) + index;
    ++mListChangeCounters[list];
    // Must run before the size grows: followEntries compares each reference with the old size to
    // tell one that names an entry from one still waiting past the end. With size 8, a reference
    // to 8 would otherwise be moved to 9 and miss the entry it waits for when that is added at 8.
    followEntries(list, global, +1);
    ++mListSizes[list];
    notifyEntry(list, [&](auto* l) { l->entryInserted(list, node, global, action); });
    // Entries that other locations put into the search list are handed to the search result. Its
    // own entries are left out, or it would be fed what it has just listed itself.
    if (list == RepositoryLists::kSearch && mSearchResult && location != mSearchResult)
        mSearchResult->addPatchToSearchResult(node);
}

void CRepository::updateInListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index, int action)
{
    if (mClosing || !RepositoryLists::IsValid(list))
        return;
    const int global = getLocationStart(list, location) + index;
    ++mListChangeCounters[list];
    notifyEntry(list, [&](auto* l) { l->entryUpdated(list, node, global, action); });
    if (list == RepositoryLists::kSearch && mSearchResult && location != mSearchResult)
        mSearchResult->updatePatchInSearchResult(node);
}

void CRepository::removeFromListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index)
{
    if (mClosing || !RepositoryLists::IsValid(list))
        return;
    const int global = getLocationStart(list, location) + index;
    ++mListChangeCounters[list];
    followEntries(list, global, -1);
    --mListSizes[list];
    // The search result gives up the node before the listeners are told of the removal, so a
    // listener that reads the search results back no longer meets it there. Counter, references
    // and size are already adjusted by then.
    if (list == RepositoryLists::kSearch && mSearchResult && location != mSearchResult)
        mSearchResult->removePatchFromSearchResult(node);
    notifyEntry(list, [&](auto* l) { l->entryRemoved(list, node, global); });
}

// Dumps from the synthesizer ----------------------------------------------------

void CRepository::SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable)
{
    std::lock_guard lock(mLock);
    debug("SYNC:: Receiving patch...\n");
    // The length test stands before the reads of bytes 6 and 7, so a shorter message is turned
    // away without being indexed. Anything that is not one of the two dump kinds at one of the two
    // known lengths is dropped and changes no state.
    if (!mTalvoBanks || !bytes || (length != kShortDumpLength && length != kLongDumpLength) || bytes[7] == 0 ||
        (bytes[6] != talvo::sysex::kSingleDump && bytes[6] != talvo::sysex::kBankCRCReply))
        return;
    mTalvoBanks->SendMidiEvent(bytes, length, time, cable);
    mNeedsSaveCycle = true;
    // An accepted dump counts as the answer to a pending request: the wait ends and the request
    // clock goes back to 0. The dump itself also has to reach the disk, hence the save cycle
    // above.
    mNextRequestClock = 0;
    mAwaitingAnswer = false;
    debug("Patch received\n");
}

// Entries ---------------------------------------------------------------------

void CRepository::storePatch(int list, int entry, const unsigned char* dump, unsigned long length, int part)
{
    if (!dump || length == 0)
        return;
    debug("storing patch...\n");
    // changeTarget rewrites the dump for the bank and key of the node it goes to, so it works on a
    // copy and the caller's bytes stay as they were. The copy is made before the lock is taken,
    // which keeps the locked part short.
    std::vector<unsigned char> copy(dump, dump + length);
    std::lock_guard lock(mLock);
    _RepositoryNodeDescr descr;
    debugIfFailed(getRepListEntryNoLock(list, 0, entry, descr), "getRepListEntryNoLock");
    // The cast gives null for an empty descriptor, as for an index past the end, and for nodes
    // that take no dumps. Nothing is stored then.
    if (auto* node = dynamic_cast<CExplorableRepositoryNodeWithMidiQueue*>(descr.node)) {
        debugIfFailed(CMidiMessage::changeTarget(copy.data(), copy.size(), node->getBankNum(), node->getKeyIndex()), "changeTarget");
        node->SendMidiEvent(copy.data(), copy.size(), -1, part);
    }
    debug("patch stored\n");
}

void CRepository::loadPatch(int list, int entry, int bank, int program, int /*part*/, CMidiQueue* target,
                            bool asProgramChange)
{
    debug("loading a patch...\n");
    std::lock_guard lock(mLock);
    _RepositoryNodeDescr descr;
    debugIfFailed(getRepListEntryNoLock(list, 0, entry, descr), "getRepListEntryNoLock");
    // Only a single patch can be sent. A folder, a bank or an index past the end fails the cast
    // and leaves the target queue untouched.
    if (auto* patch = dynamic_cast<CSinglePatchNode*>(descr.node))
        patch->sendToTargetQueue(target, bank, program, 2, true, asProgramChange, asProgramChange);
    else
        debug("internal error? -- action not correctly assigned?\n");
    debug("loading patch done\n");
}

CSinglePatchNode* CRepository::getPatchByPath(const std::string& path)
{
    std::lock_guard lock(mLock);
    const std::vector<std::string> parts = CRepositoryNode::SplitPath(path);
    // Passed to findPath so that a folder or bank of the same name is not taken for the patch. The
    // static_cast below relies on it.
    const auto patch = [](CRepositoryNode* node) { return dynamic_cast<CSinglePatchNode*>(node) != nullptr; };
    for (CRepositoryLocation* location : mLocations)
        for (size_t taken : location->pathPartsTaken(parts, 0))
            if (CRepositoryNode* found = location->findPath(parts, taken, patch))
                return static_cast<CSinglePatchNode*>(found);
    return nullptr;
}

// Looks in the device banks only, so without a device location the result is null. The first child
// with the bank number decides: when it has no patch at that key the result is null, and no
// further bank is tried.
CSinglePatchNode* CRepository::getPatchByProgram(int bank, int program)
{
    std::lock_guard lock(mLock);
    if (!mTalvoBanks)
        return nullptr;
    for (auto it = mTalvoBanks->getChildIterator(); it != mTalvoBanks->getChildEndIterator(); ++it)
        if (it->second->getBankNum() == bank)
            return dynamic_cast<CSinglePatchNode*>(it->second->getChildWithKeyIndex(program));
    return nullptr;
}

// Asks the folder locations in list order, and the first match wins. Device banks and search
// results fail the cast and are skipped.
CFileNode* CRepository::findFileNode(const std::string& path)
{
    std::lock_guard lock(mLock);
    for (CRepositoryLocation* location : mLocations)
        if (auto* folder = dynamic_cast<CFileLocation*>(location))
            if (CFileNode* found = folder->findFileNode(path))
                return found;
    return nullptr;
}

CRepositoryNode* CRepository::findFolderNode(const std::string& path)
{
    std::lock_guard lock(mLock);
    for (CRepositoryLocation* location : mLocations)
        if (auto* folder = dynamic_cast<CFileLocation*>(location))
            if (CRepositoryNode* found = folder->findFolderNode(path))
                return found;
    return nullptr;
}

CRepositoryLocation* CRepository::getLocation(const std::string& key)
{
    std::lock_guard lock(mLock);
    auto it = mLocationsByKey.find(key);
    return it == mLocationsByKey.end() ? nullptr : it->second;
}

// Locations -------------------------------------------------------------------

bool CRepository::addLocation(const std::string& key, const std::string& url, int forkType)
{
    debug("adding location %s\n", url.c_str());
    std::lock_guard lock(mLock);
    switch (GetLocationScheme(url)) {
    case kLocationSchemeDevice: {
        _TalvoDeviceURL device;
        if (!_TalvoDeviceURL::Parse(url, device))
            return false;
        auto* banks = new CTalvoBanksLocation(key, this, device, &mFirmwarePack);
        mTalvoBanks = banks;
        // The device goes to the front, so its entries take the lowest indexes of each list and
        // those of the folders follow. Folders are appended further down and keep the order in
        // which they were added.
        mLocations.insert(mLocations.begin(), banks);
        mLocationsByKey[key] = banks;
        // The new banks are verified from the start of the CRC phase.
        mLastCRCBank = -1;
        mNextRequestClock = 0;
        mAwaitingAnswer = false;
        mSyncPending = true;
        reattachReferences();
        return true;
    }
    case kLocationSchemeFile: {
        if (mLocationsByKey.count(key))
            return false;
        // The shared repository makes or finds the folder and stays its owner. This object only
        // holds it, and gives it back in dropLocation instead of deleting it.
        CRepositoryLocation* folder = mShared->addLocation(this, key, url, forkType);
        if (!folder)
            return false;
        mLocations.push_back(folder);
        mLocationsByKey[key] = folder;
        reattachReferences();
        return true;
    }
    default:
        return false;
    }
}

// Cuts the references loose from a location about to go. Each view is disconnected first and then
// deleted by the location it belongs to, so this has to run while the location is alive. Client,
// list and entry stay in the reference, which lets reattachReferences bind it again later.
void CRepository::releaseBankWatchReferences(CRepositoryLocation* location)
{
    for (CRepositoryClientReference& reference : mBankWatchReferences) {
        if (reference.location != location)
            continue;
        if (reference.view) {
            reference.view->Disconnect();
            location->DeleteRepositoryViewObject(reference.view);
        }
        reference.location = nullptr;
        reference.view = nullptr;
    }
}

bool CRepository::removeLocation(const std::string& key)
{
    // A device bank whose cache cannot be written tells what it loses, to
    // list 0 as every save problem, after the lock is let go.
    CSaveProblems problems;
    const bool removed = dropLocation(key);
    tellSaveProblems(problems);
    return removed;
}

bool CRepository::dropLocation(const std::string& key)
{
    std::lock_guard lock(mLock);
    auto it = mLocationsByKey.find(key);
    if (it == mLocationsByKey.end())
        return false;
    CRepositoryLocation* location = it->second;
    releaseBankWatchReferences(location);
    const bool shared = mShared->isSharedLocation(location);
    // Done while the location is still in mLocations: an entry removal reported from here needs
    // getLocationStart to find it for the right global index. A shared location must not be torn
    // down, as others may still show its nodes.
    if (!shared)
        location->prepareDestruction();
    mLocationsByKey.erase(it);
    auto at = std::find(mLocations.begin(), mLocations.end(), location);
    if (at == mLocations.end())
        return false;
    mLocations.erase(at);
    if (shared) {
        // A shared location keeps its entries for the other holders; they
        // leave this repository's lists all at once.
        for (int list = 0; list < RepositoryLists::kCount; ++list) {
            const int count = location->getChildCount(list);
            if (count == 0)
                continue;
            // Size and counter are set before the notification, and the location has already left
            // mLocations. A listener that reads the list back therefore finds size and entries in
            // agreement.
            mListSizes[list] -= count;
            ++mListChangeCounters[list];
            notifyListSubscribers(list);
        }
    }
    // These two pointers are second references to something in mLocations. They are cleared before
    // the delete, so nothing reached from the destructor can use them.
    if (location == mTalvoBanks)
        mTalvoBanks = nullptr;
    if (location == mSearchResult)
        mSearchResult = nullptr;
    if (shared)
        return mShared->removeLocation(this, location);
    delete location;
    return true;
}

namespace {

// What failed saves left unsaved in a folder location, by file.
struct Unsaved {
    struct Library {
        std::string path;
        std::vector<CFileNode::PendingEdit> edits;
        bool failureTold;
    };
    // A remote set file not made yet: its folder and base name.
    struct NewRemoteSet {
        std::string folder;
        std::string baseName;
        CRemoteSetFile::Pending pending;
    };
    std::vector<Library> libraries;
    std::vector<std::pair<std::string, CRemoteSetFile::Pending>> remoteSets;
    std::vector<NewRemoteSet> newRemoteSets;

    // Copies edits and sets by value, because the nodes they come from are destroyed before
    // putBack runs. It must therefore be built before prepareDestruction.
    explicit Unsaved(CFileFolder& folder)
    {
        for (CFileNode* library : folder.fileNodes())
            if (library->needsSaving())
                libraries.push_back({library->getFileName(), library->pendingEdits(), library->failureTold()});
        for (CRemoteSetFile* file : folder.remoteSetFiles()) {
            if (!file->needsSaving())
                continue;
            const std::string& path = file->getFileName();
            // A new set is kept by folder and base name, not by full path, since its numbered name
            // is settled only when it is written. The folder is the path up to its last slash:
            // "/a/b/Set.tzr" gives "/a/b".
            if (file->isNew())
                newRemoteSets.push_back({path.substr(0, path.find_last_of('/')), file->newBaseName(), file->pending()});
            else
                remoteSets.emplace_back(path, file->pending());
        }
    }
    // Onto the nodes the folder has after it was read again; true when any
    // is put back.
    [[nodiscard]] bool putBack(CFileFolder& folder) const
    {
        // Reports changes whose file did not come back with the re-read, so that they are not
        // dropped in silence.
        auto gone = [](const std::string& path) {
            CSaveProblems::Report({CSaveProblem::Kind::kRefused, path, {},
                                   "The file \"" + path + "\" is no longer there to be read.",
                                   "The changes made to it here were not saved."});
        };
        for (const Library& library : libraries) {
            if (CFileNode* again = folder.findFileNode(library.path))
                again->takePendingEdits(library.edits, library.failureTold);
            else
                gone(library.path);
        }
        for (const auto& [setPath, pending] : remoteSets) {
            // A plain reference, because a lambda cannot capture a structured binding before
            // C++20.
            const std::string& path = setPath;
            const std::vector<CRemoteSetFile*> files = folder.remoteSetFiles();
            auto again = std::find_if(files.begin(), files.end(), [&](auto* f) { return f->getFileName() == path; });
            if (again != files.end())
                (*again)->takePending(pending);
            else
                gone(path);
        }
        for (const NewRemoteSet& made : newRemoteSets) {
            CMidiMemoryQueue set;
            debugIfFailed(CRemoteSetFile::ReadImage(made.pending.set.data(), made.pending.set.size(), set), "ReadImage");
            auto* into = dynamic_cast<CFileFolder*>(folder.findFolderNode(made.folder));
            // When the folder itself is gone, into is null and the set is reported like a vanished
            // file. Otherwise the set becomes a new file node again, and the flag carried over
            // keeps a failure that was already told from being told twice.
            if (CRemoteSetFile* again = into ? into->addNewRemoteSet(made.baseName, set) : nullptr)
                again->setFailureTold(made.pending.failureTold);
            else
                gone(made.folder + "/" + made.baseName + ".tzr");
        }
        return !libraries.empty() || !remoteSets.empty() || !newRemoteSets.empty();
    }
};

} // namespace

void CRepository::refreshFileLocations()
{
    // Saving comes first so that the re-read finds the changes on disk. What could not be written
    // is still marked as needing a save and is picked up by Unsaved below.
    debugIfFailed(SaveUnsavedPatches(), "SaveUnsavedPatches");
    CSaveProblems problems;
    {
        std::lock_guard lock(mLock);
        const CSharedRepository::Hold folders(*mShared);
        // Holds back listChanged and also stops followEntries. Otherwise emptying and refilling
        // the folders would drag the bank-watch indexes down and up again with each entry.
        mNotificationsSuppressed = true;
        for (CRepositoryLocation* location : mLocations) {
            auto* folder = dynamic_cast<CFileLocation*>(location);
            if (!folder || !mShared->isSharedLocation(location))
                continue;
            // Re-reading would drop what a failed save left unsaved: it goes
            // back onto the files read again.
            const Unsaved unsaved(*folder);
            location->prepareDestruction();
            // The shared holder hands the changes on to every repository
            // that still holds the location.
            location->setSearchInterface(mShared);
            location->explore();
            if (unsaved.putBack(*folder))
                mNeedsSaveCycle = true;
        }
        // Lifted before the references are bound again. The lists are announced only after the
        // lock is let go, once each, in place of one listChanged per entry.
        mNotificationsSuppressed = false;
        reattachReferences();
    }
    for (int list = 0; list < RepositoryLists::kCount; ++list)
        notifyListSubscribers(list);
    tellSaveProblems(problems);
}

void CRepository::cleanUpRepository()
{
    // What is unsaved gets its last try while list 0 still has its
    // subscribers to hear a failure. Not from the destructor: a save tells
    // bank-watch clients and subscribers, which the holder may have let go
    // by then (a holder that closes calls this or saveBeforeClosing first).
    if (!mClosing)
        saveBeforeClosing();
    {
        std::lock_guard lock(mLock);
        // From here on the out-calls return at once, so taking the locations apart no longer
        // updates sizes, references or listeners.
        mClosing = true;
        mSyncPending = false;
        mNotificationsSuppressed = true;
        for (auto& subscribers : mSubscribers)
            subscribers.clear();
        // Shared patches outlive this repository: they must forget its search.
        mSearchText.clear();
        mSearchCategory = 0;
        mCategoryName.clear();
        for (CRepositoryLocation* location : mLocations)
            location->performSearch(this);
    }
    while (!mLocationsByKey.empty()) {
        // A copy, because dropLocation erases the map entry that owns the string while the key is
        // still needed afterwards.
        const std::string key = mLocationsByKey.begin()->first;
        if (!removeLocation(key))
            mLocationsByKey.erase(key); // never loop on a location that will not go
    }
    mTalvoBanks = nullptr;
    resetRequestClockIfOut();
}

// Start-up --------------------------------------------------------------------

void CRepository::Initialize(int mode)
{
    // A negative mode sets up nothing. The libraries are added in every other mode, the remote
    // templates only in modes 0 and 2, so mode 1 has libraries alone. The order of the addLocation
    // calls is the order of the entries in the lists.
    if (mode < 0)
        return;
    debugIfFailed(mFirmwarePack.Load(RepositoryFolders::kFirmwarePackage), "Load");
    // Runs before the locations are added, so that their folders and the default library are there
    // when they are first read.
    PrepareFilesAndFolders();
    debugIfFailed(addLocation("Personal Libraries", MakeFileURL(RepositoryFolders::kPersonalLibraries), kForkLibraries), "addLocation");
    debugIfFailed(addLocation("User Libraries", MakeFileURL(RepositoryFolders::kUserLibraries), kForkLibraries), "addLocation");
    debugIfFailed(addLocation("Public Libraries", MakeFileURL(RepositoryFolders::kPublicLibraries), kForkLibraries), "addLocation");
    if (mode == 0 || mode == 2) {
        debugIfFailed(addLocation("Personal Remote Templates", MakeFileURL(RepositoryFolders::kPersonalRemoteTemplates),
                    kForkPersonalTemplates), "addLocation");
        debugIfFailed(addLocation("Public Remote Templates", MakeFileURL(RepositoryFolders::kPublicRemoteTemplates),
                    kForkPublicTemplates), "addLocation");
    }
}

namespace {

// Makes the file with the bytes when no file of its name is there: a file
// that is there but cannot be read now (an offline cloud file, a lock, a
// permission) is never taken for a missing one and written over.
void MakeWhenMissing(const std::string& path, const std::vector<uint8_t>& bytes)
{
    CFileSave save(path);
    // A file that is already there is not a failure and is not logged; only a create that failed
    // is.
    if (save.create(bytes.data(), bytes.size()) == CFileSave::Created::kFailed)
        debug("repository: cannot write %s: %s\n", path.c_str(), save.errorText().c_str());
}

} // namespace

void CRepository::PrepareFilesAndFolders()
{
    using namespace RepositoryFolders;
    // mkdir makes a single level, so a parent has to stand before its subfolders in this array.
    const char* folders[] = {kMadeFolders[0], kMadeFolders[1], kPersonalLibraries, kPersonalRemoteTemplates,
                             kMadeFolders[2], kMadeFolders[3]};
    for (const char* folder : folders) {
        const std::string path = expandSpecialFolders(folder);
        if (!path.empty())
            debugIfRefused(platform::fs::mkdir(path.c_str(), 0755), "mkdir");
    }
    // The installed store is read whole (at most the size of its 32
    // templates and more) and seeds the user's when there is none.
    constexpr size_t kMostRemoteSets = 0x40000;
    const std::string remoteSets = expandSpecialFolders(kRemoteSets);
    std::vector<uint8_t> installed;
    // Nothing is written when the user's path cannot be expanded or the installed store cannot be
    // read, so no empty store takes its place.
    if (!remoteSets.empty() && CFile::ReadWhole(kInstalledRemoteSets, installed, kMostRemoteSets))
        MakeWhenMissing(remoteSets, installed);

    const std::string library = expandSpecialFolders(kDefaultPersonalLibrary);
    if (!library.empty())
        MakeWhenMissing(library, CPatchLibrarySMFDecoder::EmptyLibraryImage());
}

// Search ----------------------------------------------------------------------

void CRepository::dropSearchResult()
{
    // The caller holds mLock. Views are released first, then the result leaves the map, the list
    // and mSearchResult, and only then is it deleted, so no lookup or out-call can reach it while
    // it is being destroyed.
    CRepositorySearchResult* result = mSearchResult;
    releaseBankWatchReferences(result);
    mLocationsByKey.erase("Search Results");
    mLocations.erase(std::remove(mLocations.begin(), mLocations.end(), result), mLocations.end());
    mSearchResult = nullptr;
    delete result;
}

void CRepository::updateSearch(const std::string& rawText, int category, const std::string& categoryName)
{
    std::lock_guard lock(mLock);
    mSearchUpdating = true;
    // Names keep a "/" as the synthesizer holds it, so the text does too;
    // the pages' paths find a "/" in their title (CRepositoryNode::findPath).
    const std::string& text = rawText;

    if (!mSearchResult) {
        mSearchResult = new CRepositorySearchResult("Search Results", kSearchURLScheme, this);
        // Appended at the end, so the entries of the other locations keep their indexes when a
        // search starts.
        mLocations.push_back(mSearchResult);
        mLocationsByKey["Search Results"] = mSearchResult;
    }
    mSearchText = text;
    mSearchCategory = category;
    mCategoryName = category < 1 ? std::string() : categoryName;

    // Repeating the same text and category runs no new search. Only the stored search fields are
    // set again.
    if (text != mLastSearchText || category != mLastSearchCategory) {
        mSearchChanged = true;
        if (mSearchResult)
            mSearchResult->holdViews();
        // A copy, so the loop holds even if mLocations changes while the locations search. The
        // search result is part of it, and its matches are refreshed only after every location has
        // been through the search.
        const auto locations = mLocations;
        for (CRepositoryLocation* location : locations)
            location->performSearch(this);
        if (mSearchResult)
            debugIfFailed(mSearchResult->refreshMatches(), "refreshMatches");
        mLastSearchText = text;
        mLastSearchCategory = category;
        const bool active = isSearchActive();
        if (mSearchResult) {
            if (active)
                mSearchDescription = mSearchResult->getFirstPageKeyPath();
            else
                mSearchResult->prepareDestruction();
        }
        notifyListSubscribers(RepositoryLists::kSearch);
        // An ended search first empties the result through prepareDestruction, then tells the
        // subscribers, and drops the location last. The result is thus still in mLocations while
        // its entries are taken out and their global indexes worked out.
        if (!active && mSearchResult)
            dropSearchResult();
    }
    mSearchUpdating = false;
}

// Gives a single node the current search, for nodes that come up after updateSearch has gone
// through the locations. Once closing it does nothing, as cleanUpRepository has just made the
// shared patches forget this repository and a node must not be tied to it again.
void CRepository::AttachSearchInterfaces(CRepositoryNode* node)
{
    if (node && !mClosing)
        node->performSearch(this);
}

// Builds the matches again for the search already set, without running performSearch on the
// locations. With no search result there is nothing to do.
void CRepository::refreshSearchResult()
{
    std::lock_guard lock(mLock);
    if (mSearchResult)
        debugIfFailed(mSearchResult->refreshMatches(), "refreshMatches");
}
