#pragma once
// The patch repository of one plug-in instance: the locations at the top of
// the node tree, the eight observable lists that flatten it, the receiver of
// dumps from the synthesizer and the entry operations of the user interface.
#include "device/firmware/TalvoFirmwarePack.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/MidiQueue.h"
#include "plugin/model/TriggeredAction.h"
#include "plugin/repository/RepositoryHooks.h"
#include "plugin/repository/RepositoryListNotificationListener.h"
#include "plugin/repository/RepositoryLocation.h"
#include "plugin/repository/RepositorySearchInterface.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CSinglePatchNode;

class CRepository : public CMidiQueue, public CRepositorySearchInterface, public CTriggeredAction {
public:
    CRepository(CRepositoryFolderLocations* folders = nullptr, RepositoryLocationMakers makers = {});
    ~CRepository() override;
    CRepository(const CRepository&) = delete;
    CRepository& operator=(const CRepository&) = delete;

    // Dumps from the synthesizer (main thread).
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override;
    // Queues a dump for the next idle; safe from the MIDI input side.
    void SendMidiToFIFO(const unsigned char* bytes, unsigned long length, long time, int cable);

    void insertIntoListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index, int action) override;
    void updateInListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index, int action) override;
    void removeFromListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index) override;
    void resetRequestClockIfOut() override;
    void execute(kTriggerActionsEnum action, int list, int value, void* data) override;

    // Lists.
    void subscribeToList(int list, CRepositoryListNotificationListener* listener);
    void unsubscribeFromList(int list, CRepositoryListNotificationListener* listener);
    bool getRepListSize(int list, int& size, uint64_t& counter);
    bool getRepListEntry(int list, uint64_t counter, int index, _RepositoryNodeDescr& descr);
    bool getRepListEntryNoLock(int list, uint64_t counter, int index, _RepositoryNodeDescr& descr);
    bool getRepListIndexOfPath(int list, uint64_t counter, const std::string& path, int& index);
    void notifyListSubscribers(int list);

    // Entries.
    void storePatch(int list, int entry, const unsigned char* dump, unsigned long length, int part);
    void loadPatch(int list, int entry, int bank, int program, int part, CMidiQueue* target, bool asProgramChange);
    CSinglePatchNode* getPatchByPath(const std::string& path);
    CSinglePatchNode* getPatchByProgram(int bank, int program);

    // Locations.
    void Initialize(int mode);
    void PrepareFilesAndFolders();
    bool addLocation(const std::string& key, const std::string& url, int forkType);
    bool removeLocation(const std::string& key);
    void refreshFileLocations();
    void cleanUpRepository();

    // Search.
    void updateSearch(const std::string& text, int category, const std::string& categoryName);
    void refreshSearchResult();

    // Periodic work: hands the queued dumps on.
    void idle(CMidiQueue* target);
    // Saves every changed patch and bank.
    void SaveUnsavedPatches();

    // State for the user interface and tests.
    CRepositoryLocation* getLocation(const std::string& key);
    const std::vector<CRepositoryLocation*>& getLocations() const { return mLocations; }
    CRepositoryLocation* getDeviceBanks() const { return mTalvoBanks; }
    CRepositorySearchResultBase* getSearchResult() const { return mSearchResult; }
    bool needsSaveCycle() const { return mNeedsSaveCycle; }
    void clearSaveCycle() { mNeedsSaveCycle = false; }
    int64_t getNextRequestClock() const { return mNextRequestClock; }
    void setNextRequestClock(int64_t clock) { mNextRequestClock = clock; }
    const std::string& getSearchDescription() const { return mSearchDescription; }
    std::vector<CRepositoryClientReference>& getBankWatchReferences() { return mBankWatchReferences; }

private:
    int getLocationStart(int list, const CRepositoryNode* location) const;
    bool changedSince(int list, uint64_t counter) const;
    void releaseBankWatchReferences(CRepositoryLocation* location);
    void dropSearchResult();
    template <typename Notify>
    void notifyEntry(int list, Notify notify);

    std::vector<CRepositoryLocation*> mLocations;
    std::map<std::string, CRepositoryLocation*> mLocationsByKey;
    uint64_t mListChangeCounters[RepositoryLists::kCount];
    TalvoFirmwarePack mFirmwarePack;
    std::vector<CRepositoryListNotificationListener*> mSubscribers[RepositoryLists::kCount];
    CRepositoryLocation* mTalvoBanks = nullptr;
    std::recursive_mutex mLock;
    int64_t mNextRequestClock = 0;
    int mLastCRCBank = -1;
    bool mSyncPending = true;
    CMidiMemoryQueue mFifo;
    bool mNeedsSaveCycle = false;
    bool mClosing = false;
    bool mSearchUpdating = false;
    bool mNotificationsSuppressed = false;
    CRepositorySearchResultBase* mSearchResult = nullptr;
    std::string mLastSearchText;
    int mLastSearchCategory = 0;
    std::string mSearchDescription;
    std::vector<CRepositoryClientReference> mBankWatchReferences;
    int32_t mListSizes[RepositoryLists::kCount] = {};

    CRepositoryFolderLocations* mFolders;
    RepositoryLocationMakers mMakers;
};
