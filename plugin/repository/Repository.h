#pragma once
// The patch repository of one plug-in instance: the locations at the top of
// the node tree, the eight observable lists that flatten it, the receiver of
// dumps from the synthesizer and the entry operations of the user interface.
//
// The rule of every pointer to a patch: it carries what names the patch it
// shows, and an action through it lands on that patch or is refused. Every
// way a patch is pointed at:
//
// | pointer                 | identity it carries                  | when the patch moves or changes            | test |
// |-------------------------|--------------------------------------|--------------------------------------------|------|
// | list entry index        | its place in the list at the call    | subscribers hear the insertion or removal  | 1    |
// |   (store, load, value   |                                      |   and listChanged on this thread before    |      |
// |   lists)                |                                      |   the next call (see storePatch)           |      |
// | entry name (key path)   | every level's key name; a search     | made when the entry is read, so a match's  | 2, 5 |
// |                         |   match's row as numbered now        |   number is its place now                  |      |
// | key path (drag, stored  | each level by its key name ("/" as   | found again whatever a name holds; a path  | 3, 4 |
// |   browser path, lookup) |   "") or its name as shown          |   naming no entry of the list finds none   |      |
// | key (a child's key, its | "%03d name" and the slot's program   | re-filed under the new key (updateKey)     | 6    |
// |   key index)            |                                      |                                            |      |
// | name                    | the dump's bytes, as the synthesizer | kept as it came ("/" too): the stored copy | 6, 7 |
// |                         |   holds them                         |   is the synthesizer's (its CRC matches)   |      |
// | bank-watch row          | row p of the bank its view shows     | the view tells each row that changed       | 5, 8 |
// |                         |                                      |   (a search page: every row from a match   |      |
// |                         |                                      |   that came, left or moved)                |      |
// | bank-watch reference    | a list and entry, and its view       | the view lets go of a node that leaves and | 9    |
// |                         |                                      |   takes it back by path                    |      |
// | search match (cluster)  | the whole sound (holdsSameSound) and | a member that changes leaves first; the    | 4, 5 |
// |                         |   the name; its place in name order  |   match goes with its last member; every   |      |
// |                         |                                      |   match after it is renumbered             |      |
// | drag text               | the row and the shown bank's path    | found by that path: lands on the patch the | 5, 8 |
// |                         |   with the row's number and name     |   row shows or nowhere                     |      |
// | undo state              | the bank by program before a change  | a download or sort saves its own; an undo  | 10   |
// |                         |   and as the change left it          |   puts back only rows still as it left     |      |
// |                         |                                      |   them (BankUndo.h)                        |      |
// | dump from the           | bank and program in the dump         | the slot of that program takes it          | 11   |
// |   synthesizer           |                                      |                                            |      |
//
// Tests: 1 RepositoryTest's StoreAndLoadGoThroughTheListEntries; 2 Search.
// A128thMatchOpensASecondPageAndItsRemovalClosesIt; 3 SlashedPaths.Each
// LevelIsFoundWhateverItsNameHolds; 4 SearchRows.TwoPatchesOfOneNameAre
// TwoMatchesWhateverTheirBytesSum; 5 SearchRows.ARowDraggedAfterAMatchLeft
// OrMovedCopiesThePatchItShows; 6 SinglePatch.SlashInNameIsKeptAndKey
// CarriesTheProgram and RenameOnlyInABankThatAcceptsData; 7 Slashed
// Synthesizer.APatchNamedWithASlashIsFetchedOnce; 8 SlashedPaths.DragsFrom
// AndIntoBanksOfASynthesizerNamedWithASlash; 9 BankWatchBeforeTheBanks and
// SecondRamBank; 10 BankWatch.AnUndoAfterADownloadOrASortRevertsItAlone
// and RowChanges.AnUndoPutsBackOnlyTheRowsThisInstanceChanged;
// 11 DeviceBanks (TalvoBankTest). The whole rule over generated sequences
// of searches, renames, stores and drags beside patches arriving from the
// synthesizer: GeneratedSearchDrags.EveryRowPathAndMatchNamesThePatchItShows.
#include "device/firmware/TalvoFirmwarePack.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/MidiQueue.h"
#include "plugin/model/TriggeredAction.h"
#include "plugin/repository/RepositoryClientReference.h"
#include "plugin/repository/RepositoryListNotificationListener.h"
#include "plugin/repository/RepositoryLocation.h"
#include "plugin/repository/RepositorySearchInterface.h"

#include "platform/system/Mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CFileNode;
class CRepositoryBankWatchClient;
class CRepositorySearchResult;
class CSaveProblems;
class CSharedRepository;
class CSinglePatchNode;
class CTalvoBanksLocation;

class CRepository : public CMidiQueue, public CRepositorySearchInterface, public CTriggeredAction {
public:
    // Shares its folder locations through the process's shared repository.
    CRepository();
    // Shares them through the given one (tests keep theirs apart).
    explicit CRepository(CSharedRepository& shared);
    ~CRepository() override;
    CRepository(const CRepository&) = delete;
    CRepository& operator=(const CRepository&) = delete;

    // Dumps from the synthesizer (main thread).
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;
    // Queues a dump for the next idle; safe from the MIDI input side. At
    // most kMostDumpsWaiting wait: beyond, the dump is refused (false) and
    // counted, and the next idle logs the count.
    static constexpr int kMostDumpsWaiting = 4096;
    [[nodiscard]] bool SendMidiToFIFO(const unsigned char* bytes, unsigned long length, long time, int cable);

    void insertIntoListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index, int action) override;
    void updateInListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index, int action) override;
    void removeFromListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index) override;
    void resetRequestClockIfOut() override;
    // A patch of the device banks that gets content is tested against the
    // running search at once, as library patches are (the shared
    // repository's), so a search shows every matching patch.
    void AttachSearchInterfaces(CRepositoryNode* node) override;
    void execute(kTriggerActionsEnum action, int list, int value, void* data) override;

    // Lists.
    void subscribeToList(int list, CRepositoryListNotificationListener* listener);
    void unsubscribeFromList(int list, CRepositoryListNotificationListener* listener);
    [[nodiscard]] bool getRepListSize(int list, int& size, uint64_t& counter);
    [[nodiscard]] bool getRepListEntry(int list, uint64_t counter, int index, _RepositoryNodeDescr& descr);
    [[nodiscard]] bool getRepListEntryNoLock(int list, uint64_t counter, int index, _RepositoryNodeDescr& descr);
    [[nodiscard]] bool getRepListIndexOfPath(int list, uint64_t counter, const std::string& path, int& index);
    void notifyListSubscribers(int list);

    // Entries, by their index in the list. The index is the caller's pick
    // from the list as its subscribers last heard it: every change of a
    // list is told to them (the insertion or removal, then listChanged) on
    // the thread that runs the repository, before the next call comes, and
    // dumps from the synthesizer wait in the FIFO for idle, so the index
    // names the entry the user picked. A check of the list's change
    // counter is not made: it would refuse every pick that follows an
    // unrelated change (a patch arriving while synchronising changes list
    // 1 every few milliseconds). A host's automation of an index names what
    // stands at that index when it plays, as every list-valued parameter.
    void storePatch(int list, int entry, const unsigned char* dump, unsigned long length, int part);
    void loadPatch(int list, int entry, int bank, int program, int part, CMidiQueue* target, bool asProgramChange);
    CSinglePatchNode* getPatchByPath(const std::string& path);
    CSinglePatchNode* getPatchByProgram(int bank, int program);
    // The library with that path, and the folder with that path, in the
    // folder locations; none when there is none.
    CFileNode* findFileNode(const std::string& path);
    CRepositoryNode* findFolderNode(const std::string& path);

    // Locations.
    void Initialize(int mode);
    void PrepareFilesAndFolders();
    [[nodiscard]] bool addLocation(const std::string& key, const std::string& url, int forkType);
    [[nodiscard]] bool removeLocation(const std::string& key);
    // Re-reads the folders; changes a failed save left unsaved are put back
    // onto the libraries read again.
    void refreshFileLocations();
    void cleanUpRepository();

    // Search.
    void updateSearch(const std::string& text, int category, const std::string& categoryName);
    void refreshSearchResult();

    // Synchronisation with the synthesizer's banks (RepositorySync.cpp).
    // `target` is the MIDI sink whose input goes to the synthesizer.
    bool idle(CMidiQueue* target);
    void checkSyncState(CMidiQueue* target);
    void requestCRCsForAllBanks();
    int getNumBanksNeedingCRC();
    int getSyncProgress() const;
    bool isSyncing() const { return mSyncPending || mSyncPeak > 0; }
    void doInitializeAll();
    // Saves every changed patch and bank; true when anything was saved. What
    // could not be saved keeps its changes for the next cycle, and what the
    // user is to hear of goes to the subscribers of list 0
    // (kActionSaveProblem).
    [[nodiscard]] bool SaveUnsavedPatches();
    // The idle step's retry, with a synthesizer or without: a save cycle
    // that left a change unsaved (a full disk, a folder gone) runs again
    // once 10 seconds passed without another cycle, and so on until every
    // change is written. Every `idle` runs it, and each idle step of the
    // remote device calls it (its repository idle waits for a synthesizer).
    void retrySaves();
    // The last save cycle, made once as the repository closes (the holder
    // calls it, or `cleanUpRepository`, while its clients and subscribers
    // still listen; the destructor makes none): what is unsaved is tried
    // once more, and what fails is told as every save problem is, once
    // until a save of it gets through.
    void saveBeforeClosing();
    void sendCRCRequest(CMidiQueue* target, int bank);
    void sendPatchRequest(CMidiQueue* target, int bank, int program);

    // Bank-watch references (RepositoryBankWatch.cpp).
    [[nodiscard]] int createBankWatchReference(int list, int entry, CRepositoryBankWatchClient* client);
    void changeBankReference(int index, int entry);
    void deleteBankWatchReference(int index);
    int bankWatchGetSliceSize(int index);
    int bankWatchGetBankType(int index);
    bool bankWatchAcceptsData(int index);
    bool bankWatchIsEntryInitialized(int index, int program);
    void bankWatchReceivePatch(int index, int program, const unsigned char* dump, unsigned long length);
    void bankWatchRenamePatch(int index, int program, const std::string& name);
    void bankWatchErasePatch(int index, int program);
    void bankWatchEraseBank(int index);
    void bankWatchSwapPatches(int index, int a, int b);
    void bankWatchSortBank(int index);
    void bankWatchSendPatchTo(int index, int program, int bank, int targetProgram, int part, CMidiQueue* target,
                              bool upgrade, bool asProgramChange);
    void bankWatchCopyPatchFromPath(int index, int program, const std::string& keyPath);
    void bankWatchExchangePatchWithPath(int index, int program, const std::string& keyPath);
    std::string bankWatchGetClusterMembers(int index, int program);
    // Saves the undo state and begins a change (the bank table's change
    // bracket): every row changed until the next save cycle is one change,
    // saved whole (BankChange.h); the rows as it leaves them are kept for
    // the undo (BankUndo.h, its rule).
    void saveUndoState();
    // Puts back the rows the last change changed that nobody changed since
    // (the rule in BankUndo.h), tells the rows it left, and saves.
    void undoBankChanges();
    void clearUndoState();
    bool hasUndoState();

    // State for the user interface and tests.
    CRepositoryLocation* getLocation(const std::string& key);
    const std::vector<CRepositoryLocation*>& getLocations() const { return mLocations; }
    CTalvoBanksLocation* getDeviceBanks() const { return mTalvoBanks; }
    CRepositorySearchResult* getSearchResult() const { return mSearchResult; }
    bool needsSaveCycle() const { return mNeedsSaveCycle; }
    void clearSaveCycle() { mNeedsSaveCycle = false; }
    int64_t getNextRequestClock() const { return mNextRequestClock; }
    void setNextRequestClock(int64_t clock) { mNextRequestClock = clock; }
    const std::string& getSearchDescription() const { return mSearchDescription; }
    const std::vector<CRepositoryClientReference>& getBankWatchReferences() const { return mBankWatchReferences; }
    bool isSyncPending() const { return mSyncPending; }
    int getDumpsWaiting() const { return mFifo.size(); }

private:
    int getLocationStart(int list, const CRepositoryNode* location) const;
    bool changedSince(int list, uint64_t counter) const;
    void releaseBankWatchReferences(CRepositoryLocation* location);
    // The reference's view onto its list entry (a new one when the entry
    // lies in another location), told to show its bank to the client.
    void attachView(CRepositoryClientReference& ref);
    // After the list entries moved (a location added, folders read again)
    // every reference's view shows the bank its entry names now, the one its
    // operations act on. A reference made before its entry existed (the
    // browser's, made before the synthesizer's banks came) gets its view
    // this way; one whose location was removed shows nothing until then.
    void reattachReferences();
    // The references into the list follow an entry inserted (step +1) or
    // removed (-1) at `global`.
    void followEntries(int list, int global, int step);
    void dropSearchResult();
    // listAction on every subscriber of the list.
    void announce(int action, int list, int value, void* data);
    void tellSaveProblems(CSaveProblems& problems);
    // removeLocation's work, under the lock.
    [[nodiscard]] bool dropLocation(const std::string& key);
    template <typename Notify>
    void notifyEntry(int list, Notify notify);
    // Bank-watch helpers: the watched bank and its slot p.
    CExplorableRepositoryNodeWithMidiQueue* watchedBank(int index);
    CSinglePatchNode* watchedSlot(int index, int program);
    CRepositoryClientReference* reference(int index);
    void syncBookkeeping(bool acted);
    // Takes up to `count` dumps off the FIFO, each into `target` (none:
    // dropped), and gives their places back.
    void takeFromFifo(int count, CMidiQueue* target);
    void reportRefusedDumps();
    // Ends the change saveUndoState began: every reference keeps the rows
    // as the change left them.
    void endChanges();
    void tellUndoLeft(CRepositoryLocationViewBase& view, const std::vector<int>& rows);

    std::vector<CRepositoryLocation*> mLocations;
    std::map<std::string, CRepositoryLocation*> mLocationsByKey;
    uint64_t mListChangeCounters[RepositoryLists::kCount];
    TalvoFirmwarePack mFirmwarePack;
    std::vector<CRepositoryListNotificationListener*> mSubscribers[RepositoryLists::kCount];
    CTalvoBanksLocation* mTalvoBanks = nullptr;
    platform::RecursiveMutex mLock;
    int64_t mNextRequestClock = 0; // whole seconds; 0: at once
    // A CRC or patch request went out and neither its answer came nor its
    // wait ran out: the save cycle leaves that wait alone.
    bool mAwaitingAnswer = false;
    bool mSyncPending = true;
    int mLastCRCBank = -1;
    int mLastRequestedBank = -2;
    int mLastRequestedProgram = -2;
    int mRequestRepeats = 0;
    int mSyncFailures = 0;
    int mPatchesToSend = 0;
    int mPatchesToRequest = 0;
    int mSyncPeak = 0;
    CMidiMemoryQueue mFifo;
    // Places taken in the FIFO: raised before a dump goes in, lowered after
    // one comes out, so it never counts fewer than the FIFO holds.
    std::atomic<int> mFifoPlacesTaken {0};
    std::atomic<long> mFifoRefused {0};
    bool mNeedsSaveCycle = false;
    // When retrySaves runs the next cycle (seconds, as nowSeconds); -1:
    // nothing was left unsaved.
    int64_t mSaveRetryClock = -1;
    bool mClosingSaveMade = false;
    bool mClosing = false;
    bool mSearchUpdating = false;
    bool mNotificationsSuppressed = false;
    CRepositorySearchResult* mSearchResult = nullptr;
    std::string mLastSearchText;
    int mLastSearchCategory = 0;
    std::string mSearchDescription;
    std::vector<CRepositoryClientReference> mBankWatchReferences;
    // The change the bank table's bracket began (0: none open).
    uint64_t mOpenChange = 0;
    int32_t mListSizes[RepositoryLists::kCount] = {};

    CSharedRepository* mShared;
};
