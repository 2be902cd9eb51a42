#pragma once
// A folder of patch libraries or remote templates as a repository location
// ("file://" URLs). The shared repository makes and explores it; its list
// changes go to the shared repository, which hands them to every holder.
#include "plugin/repository/FileFolder.h"
#include "plugin/repository/RepositoryLocation.h"

class CFileLocation : public CRepositoryLocation, public CFileFolder {
public:
    // The folder is the URL without "file://", its placeholder expanded.
    CFileLocation(const std::string& name, const std::string& url, CRepositorySearchInterface* search, int forkType);
    ~CFileLocation() override;

    int explore() override { return scanFolder(); }
    // A location takes no dumps itself.
    void SendMidiEvent(const unsigned char*, unsigned long, long, int) override {}
    [[nodiscard]] CRepositoryLocationViewBase* createRepositoryViewObject(int list, int entry, CRepositoryBankWatchClient* client) override;

    // The clients whose view shows the node's library hear of its new name.
    void updateWatchClients(CRepositoryNode* node);

protected:
    CRepositoryNode& folderNode() override { return *this; }
    void loadablePatchChanged(CRepositoryNode* node) override { updateWatchClients(node); }
};
