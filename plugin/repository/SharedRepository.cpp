/*
 * Keeps one counted CFileLocation per name and a table of which repositories use it. addLocation
 * makes or finds the location and enters the user; removeLocation undoes both and destroys the
 * location when the count reaches zero. List changes reported for a location are passed to the
 * repositories found in that table, while a repository that joins later gets the existing entries
 * by replay. The location table and the counts are changed under Hold.
 */
#include "plugin/repository/SharedRepository.h"

#include "plugin/repository/FileLocation.h"
#include "plugin/repository/Repository.h"
#include "plugin/storage/LocationURL.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstring>

CSharedRepository& CSharedRepository::Instance()
{
    static CSharedRepository instance;
    return instance;
}

CSharedRepository::~CSharedRepository()
{
    // Locations still held belong to repositories that outlive the process
    // end; they are not destroyed here.
    mUsers.clear();
    mLocations.clear();
}

CRepositoryLocation* CSharedRepository::addLocation(CRepository* repository, const std::string& name,
                                                    const std::string& url, int forkType)
{
    if (!repository || GetLocationScheme(url) != kLocationSchemeFile)
        return nullptr;
    Hold hold(*this);
    auto it = std::find_if(mLocations.begin(), mLocations.end(),
                           [&](const GlobalRepositoryLocation& entry) { return name == entry.key; });
    CFileLocation* location = nullptr;
    const bool made = it == mLocations.end();
    if (!made) {
        __atomic_add_fetch(&it->references, 1, __ATOMIC_SEQ_CST);
        location = it->location;
    } else {
        location = new CFileLocation(name, url, this, forkType);
        GlobalRepositoryLocation entry;
        // At most 1023 characters go into the zero-filled key, so it stays terminated and can be
        // compared as a string.
        const size_t n = std::min(name.size(), GlobalRepositoryLocation::kKeySize - 1);
        std::memcpy(entry.key, name.data(), n);
        entry.location = location;
        entry.references = 1;
        mLocations.push_back(entry);
    }
    // The user is entered before explore, so that the list insertions reported during the
    // exploration already find this repository. For a location that exists, the replay goes to the
    // new repository alone, since the others have had those entries.
    mUsers.emplace(location, repository);
    if (made)
        location->explore();
    else
        ReplayInsertion(location, location, repository);
    return location;
}

bool CSharedRepository::removeLocation(CRepository* repository, CRepositoryLocation* location)
{
    Hold hold(*this);
    auto it = std::find_if(mLocations.begin(), mLocations.end(),
                           [&](const GlobalRepositoryLocation& entry) { return entry.location == location; });
    if (it == mLocations.end())
        return false;
    // One entry is erased per call: a repository that added the location twice has two entries and
    // two references, and stays a user until its second removal.
    for (auto [user, end] = mUsers.equal_range(location); user != end; ++user) {
        if (user->second == repository) {
            mUsers.erase(user);
            break;
        }
    }
    if (__atomic_sub_fetch(&it->references, 1, __ATOMIC_SEQ_CST) == 0) {
        // The pointer is taken out first because the erase invalidates the iterator. By now the
        // leaving user is out of mUsers, so list changes reported during the destruction no longer
        // reach it.
        CFileLocation* gone = it->location;
        mLocations.erase(it);
        gone->prepareDestruction();
        delete gone;
    }
    return true;
}

bool CSharedRepository::isSharedLocation(const CRepositoryNode* location) const
{
    Hold hold(*this);
    return std::any_of(mLocations.begin(), mLocations.end(),
                       [&](const GlobalRepositoryLocation& entry) { return entry.location == location; });
}

int CSharedRepository::getReferenceCount(const CRepositoryNode* location) const
{
    Hold hold(*this);
    for (const GlobalRepositoryLocation& entry : mLocations)
        if (entry.location == location)
            return __atomic_load_n(&entry.references, __ATOMIC_SEQ_CST);
    return 0;
}

// Returns a copy, so a repository that changes the user table from within a list call does not
// disturb the caller's loop. A null node, or one that is not a file location, has no users.
std::vector<CRepository*> CSharedRepository::usersOf(const CRepositoryNode* location) const
{
    std::vector<CRepository*> users;
    if (!dynamic_cast<const CFileLocation*>(location))
        return users;
    for (auto [it, end] = mUsers.equal_range(location); it != end; ++it)
        users.push_back(it->second);
    return users;
}

void CSharedRepository::insertIntoListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index,
                                              int action)
{
    for (CRepository* repository : usersOf(location))
        repository->insertIntoListOutCall(list, location, node, index, action);
}

void CSharedRepository::updateInListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index,
                                            int action)
{
    for (CRepository* repository : usersOf(location))
        repository->updateInListOutCall(list, location, node, index, action);
}

void CSharedRepository::removeFromListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index)
{
    for (CRepository* repository : usersOf(location))
        repository->removeFromListOutCall(list, location, node, index);
}

void CSharedRepository::AttachSearchInterfaces(CRepositoryNode* node)
{
    if (!node)
        return;
    Hold hold(*this);
    // Users are filed under the location, which is the topmost node, so a patch deep in the tree
    // has to climb to it first. The node is then run through the search of each repository found
    // there.
    CRepositoryNode* top = node;
    while (top->getParent())
        top = top->getParent();
    for (auto [it, end] = mUsers.equal_range(top); it != end; ++it)
        node->performSearch(it->second);
}

void CSharedRepository::ReplayInsertion(CFileLocation* location, CRepositoryNode* node, CRepository* repository)
{
    // Each list counts its own positions across the whole tree, so the counters are cleared once
    // here and not in the recursion. The third node found for a list gets index 2 in it, however
    // deep it lies.
    std::fill(std::begin(mReplayCounters), std::end(mReplayCounters), 0);
    ReplayInsertionLoop(location, node, repository);
}

void CSharedRepository::ReplayInsertionLoop(CFileLocation* location, CRepositoryNode* node, CRepository* repository)
{
    // A node is inserted before its own children, and a node that is in several lists is inserted
    // once into each.
    for (auto it = node->getChildIterator(); it != node->getChildEndIterator(); ++it) {
        CRepositoryNode* child = it->second;
        for (int list = 0; list < RepositoryLists::kCount; ++list)
            if (child->isInList(list))
                repository->insertIntoListOutCall(list, location, child, mReplayCounters[list]++,
                                                  child->getListAction(list));
        ReplayInsertionLoop(location, child, repository);
    }
}
