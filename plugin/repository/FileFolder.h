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
class CRemoteSetFile;

class CFileFolder : public CTriggeredAction {
public:
    // The action that saves the remote set given as data as new files.
    static constexpr int kSaveRemoteSetAsNewFile = 10;
    // A remote set item that names a file.
    static constexpr unsigned long kRemoteSetNameItemLength = 28;

    explicit CFileFolder(std::string folderPath) : mFolderPath(std::move(folderPath)) {}

    const std::string& getFolderName() const { return mFolderPath; }
    // The first library, depth first in child order, whose path is path:
    // the folder as the scan wrote it, the file's name as the volume
    // compares names (CFileSave::SameName).
    CFileNode* findFileNode(const std::string& path);
    // This folder when its path is path, else the first match below.
    CRepositoryNode* findFolderNode(const std::string& path);
    // Every library (every remote set file) in this folder and below,
    // depth first in child order.
    std::vector<CFileNode*> fileNodes();
    std::vector<CRemoteSetFile*> remoteSetFiles();
    // Whether an entry of this folder has that name, as the volume compares
    // names.
    bool holdsEntryNamed(const std::string& name);
    void execute(kTriggerActionsEnum action, int value, int value2, void* data) override;
    // A remote set file to be made by the next save cycle, under the first
    // name (baseName, then "baseName #n") that neither an entry here nor a
    // file on disk has; the save makes it only where no file of its name is
    // then either (one the browser does not show, one another instance
    // made since the scan, one that differs by case on a case-blind volume).
    CRemoteSetFile* addNewRemoteSet(const std::string& baseName, const CMidiMemoryQueue& set);

    // The file name a remote set takes from its name item: the text of bytes
    // 9 to 24, trimmed, "/" and "\" as "-", control characters dropped;
    // "Template" when nothing usable is left.
    static std::string RemoteSetFileBaseName(const unsigned char* item, unsigned long length);

protected:
    virtual CRepositoryNode& folderNode() = 0;
    // Scans the folder; true when the node has children afterwards.
    int scanFolder();

private:
    template <class Node>
    std::vector<Node*> nodesBelow()
    {
        std::vector<Node*> nodes;
        CRepositoryNode& self = folderNode();
        for (auto it = self.getChildIterator(); it != self.getChildEndIterator(); ++it) {
            if (auto* node = dynamic_cast<Node*>(it->second))
                nodes.push_back(node);
            else if (auto* folder = dynamic_cast<CFileFolder*>(it->second))
                for (Node* below : folder->nodesBelow<Node>())
                    nodes.push_back(below);
        }
        return nodes;
    }
    // A folder reached again through a link would be scanned without end.
    bool isFolderAbove(const struct stat& folder);
    void addFile(const std::string& name, const std::string& path);
    void addTemplateEntryIfPersonal();
    void saveRemoteSetAsNewFiles(const CMidiMemoryQueue& set);

    std::string mFolderPath;
};
