#pragma once
// Identical patches found in several places, shown once.
#include "plugin/repository/SinglePatchProxy.h"

#include <string>
#include <vector>

class CRepositoryListHolder;

class CRepositoryPatchCluster : public CSinglePatchProxy {
public:
    CRepositoryPatchCluster(CSinglePatchNode* first, CRepositoryListHolder* owner);

    std::string getKeyPath() const override;
    std::string getMemberPaths() const;
    bool containsPatch(const CRepositoryNode* node) const;
    bool addIfIdentical(CSinglePatchNode* node);
    // True when no member is left.
    bool RemoveFromCluster(CSinglePatchNode* node);
    const std::vector<CSinglePatchNode*>& getMembers() const { return mMembers; }

private:
    std::vector<CSinglePatchNode*> mMembers;
    CRepositoryListHolder* mOwner;
};
