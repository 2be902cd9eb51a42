#pragma once
// What holds the matches of a search: its entries in order, shown as pages
// of virtual banks, and the paths of the clusters it made.
#include <string>

class CRepositoryNode;
class CRepositoryPatchCluster;

class CRepositoryListHolder {
public:
    // The node of entry index, or none past the end.
    virtual CRepositoryNode* getListEntry(int index) const = 0;
    virtual std::string getClusterPath(const CRepositoryPatchCluster* cluster) const = 0;

protected:
    ~CRepositoryListHolder() = default;
};
