#pragma once
// The repository's eight observable lists and the action codes with which
// nodes enter them.
namespace RepositoryLists {

constexpr int kCount = 8;

enum : int {
    kSync = 0,              // no entries; carries the synchronisation actions
    kSinglesLoad = 1,       // single patches that hold data
    kSinglesSave = 2,       // single patch slots that accept data
    kBanks = 3,             // libraries and banks
    kBanksAccepting = 4,    // libraries and banks that accept data
    kSearch = 5,            // patches that match the search filter
    kRemoteSets = 6,        // remote set files
    kRemoteSetTargets = 7,  // remote set save targets
};

// Action codes (kTriggerActionsEnum values) used by the repository.
enum : int {
    kActionRemoteSetEntry = 13,
    kActionRemoteSetSaveTarget = 14,
    kActionRemoteSetSaveAsNew = 15,
    kActionSingleLoad = 16,
    kActionSingleSave = 17,
    kActionBank = 18,
    kActionSyncTrouble = 33,
    kActionSyncFailed = 34,
    // A save the user is to hear of (sent on list 0; the data is the
    // CSaveProblem).
    kActionSaveProblem = 35,
};

inline bool IsValid(int list) { return list >= 0 && list < kCount; }

} // namespace RepositoryLists
