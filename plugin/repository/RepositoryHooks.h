#pragma once
// The kinds of locations the repository holds but does not build itself:
// the device banks, the folder locations shared by every repository of the
// process, the search result, and the bank-watch references of clients.
#include "plugin/repository/RepositoryLocation.h"
#include "plugin/repository/RepositorySearchInterface.h"

#include <functional>
#include <string>

class CRepository;
class TalvoFirmwarePack;
struct _TalvoDeviceURL;

// The process-wide holder of folder locations. It is the search interface of
// the locations it shares and hands their list changes on to every holder.
class CRepositoryFolderLocations : public CRepositorySearchInterface {
public:
    // The location for the key and URL, made or shared; none when it cannot.
    virtual CRepositoryLocation* addLocation(CRepository* repository, const std::string& key, const std::string& url,
                                             int forkType) = 0;
    virtual bool isSharedLocation(const CRepositoryNode* location) const = 0;
    // Lets the repository go of the location; true when it was released.
    virtual bool removeLocation(CRepository* repository, CRepositoryLocation* location) = 0;
};

// The search result: a location that collects the patches matching the
// filter.
class CRepositorySearchResultBase : public CRepositoryLocation {
public:
    using CRepositoryLocation::CRepositoryLocation;
    virtual void addPatchToSearchResult(CRepositoryNode* patch) = 0;
    virtual void updatePatchInSearchResult(CRepositoryNode* patch) = 0;
    virtual void removePatchFromSearchResult(CRepositoryNode* patch) = 0;
    virtual void refreshMatches() = 0;
    virtual std::string getFirstPageKeyPath() const = 0;
};

// What the device-banks location is made from.
struct RepositoryDeviceBanksSetup {
    std::string key;
    CRepositorySearchInterface* search = nullptr;
    const _TalvoDeviceURL* url = nullptr; // valid during the call only
    int product = 0;
    TalvoFirmwarePack* firmware = nullptr;
};

struct RepositoryLocationMakers {
    std::function<CRepositoryLocation*(const RepositoryDeviceBanksSetup&)> deviceBanks;
    std::function<CRepositorySearchResultBase*(const std::string& key, const std::string& url,
                                               CRepositorySearchInterface* search)>
        searchResult;
};

// A client's window onto one bank of a location.
struct CRepositoryClientReference {
    CRepositoryLocation* location = nullptr;
    CRepositoryLocationViewBase* view = nullptr;
};
