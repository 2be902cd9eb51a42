#pragma once
// A folder of patch libraries and remote set files on disk: what a folder
// node and a folder location share: the folder path, the scan
// that makes a child for every sub-folder, library (".mid") and remote set
// file (".tzr"), the look-ups by path, and saving remote sets as new files.
#include "plugin/model/TriggeredAction.h"
#include "plugin/repository/RepositoryNode.h"

#include <cstddef>

#include <string>
#include <vector>
#include <sys/stat.h>

class CFileNode;
class CMidiMemoryQueue;

class CFileFolder : public CTriggeredAction {
public:
    // The action that saves the remote set given as data as new files.
    static constexpr int kSaveRemoteSetAsNewFile = 10;
    // A remote set item that names a file.
    static constexpr unsigned long kRemoteSetNameItemLength = 28;

    explicit CFileFolder(std::string folderPath) : mFolderPath(std::move(folderPath)) {}

    const std::string& getFolderName() const { return mFolderPath; }
    // The first library, depth first in child order, whose path is path.
    CFileNode* findFileNode(const std::string& path);
    // This folder when its path is path, else the first match below.
    CRepositoryNode* findFolderNode(const std::string& path);
    // Every library in this folder and below, depth first in child order.
    std::vector<CFileNode*> fileNodes();
    void execute(kTriggerActionsEnum action, int value, int value2, void* data) override;

    // The file name a remote set takes from its name item: the text of bytes
    // 9 to 24, trimmed, "/" and "\" as "-", control characters dropped;
    // "Template" when nothing usable is left.
    static std::string RemoteSetFileBaseName(const unsigned char* item, unsigned long length);

protected:
    virtual CRepositoryNode& folderNode() = 0;
    // Scans the folder; true when the node has children afterwards.
    int scanFolder();

private:
    // A folder reached again through a link would be scanned without end.
    bool isFolderAbove(const struct stat& folder);
    void addFile(const std::string& name, const std::string& path);
    void addTemplateEntryIfPersonal();
    void saveRemoteSetAsNewFiles(const CMidiMemoryQueue& set);

    std::string mFolderPath;
};
