#pragma once
// A sub-folder of a folder location: a node that scans its folder.
#include "plugin/repository/ExplorableRepositoryNode.h"
#include "plugin/repository/FileFolder.h"

class CFileFolderNode : public CExplorableRepositoryNode, public CFileFolder {
public:
    CFileFolderNode(const std::string& name, const std::string& folderPath)
        : CExplorableRepositoryNode(name), CFileFolder(folderPath)
    {
    }
    ~CFileFolderNode() override;
    int explore() override { return scanFolder(); }

protected:
    CRepositoryNode& folderNode() override { return *this; }
};
