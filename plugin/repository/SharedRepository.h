#pragma once
// The one process-wide holder of folder locations: every repository of the
// process that adds a "file://" location gets the same location, made and
// explored by the first one and replayed into the later ones; the last
// repository to let it go destroys it. The shared locations report their
// list changes here, and they go on to every repository that holds them.
#include "framework/threading/Lock.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/repository/RepositorySearchInterface.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CFileLocation;
class CRepository;
class CRepositoryLocation;

struct GlobalRepositoryLocation {
    static constexpr size_t kKeySize = 1024;
    char key[kKeySize] = {};
    CFileLocation* location = nullptr; // owned
    int32_t references = 0;            // changed atomically
};

class CSharedRepository : public CRepositorySearchInterface {
public:
    // The process's instance, made on first use (the bundle's load).
    static CSharedRepository& Instance();

    CSharedRepository() = default;
    ~CSharedRepository() override;
    CSharedRepository(const CSharedRepository&) = delete;
    CSharedRepository& operator=(const CSharedRepository&) = delete;

    // The location for the name, made or shared; none for another scheme.
    CRepositoryLocation* addLocation(CRepository* repository, const std::string& name, const std::string& url,
                                     int forkType);
    // Releases the repository's hold; true when the location is shared here.
    [[nodiscard]] bool removeLocation(CRepository* repository, CRepositoryLocation* location);
    bool isSharedLocation(const CRepositoryNode* location) const;

    void resetRequestClockIfOut() override {}
    void insertIntoListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index, int action) override;
    void updateInListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index, int action) override;
    void removeFromListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index) override;
    void AttachSearchInterfaces(CRepositoryNode* node) override;

    void ReplayInsertion(CFileLocation* location, CRepositoryNode* node, CRepository* repository);
    void ReplayInsertionLoop(CFileLocation* location, CRepositoryNode* node, CRepository* repository);

    // The number of repositories holding the location (0 when not shared).
    int getReferenceCount(const CRepositoryNode* location) const;

    // Holds the shared repository's lock: the saves and re-reads of shared
    // locations run under it, so two instances of one process (each with
    // its own repository lock) never save or re-read one location at once.
    class Hold {
    public:
        explicit Hold(const CSharedRepository& shared) : mLock(shared.mLock) { mLock.Acquire(); }
        ~Hold() { mLock.Release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        Morvex::Threading::Lock& mLock;
    };

private:
    std::vector<CRepository*> usersOf(const CRepositoryNode* location) const;

    std::vector<GlobalRepositoryLocation> mLocations;
    std::multimap<const CRepositoryNode*, CRepository*> mUsers;
    int32_t mReplayCounters[RepositoryLists::kCount] = {};
    mutable Morvex::Threading::Lock mLock;
};
