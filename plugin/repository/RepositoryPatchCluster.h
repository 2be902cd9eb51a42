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
    [[nodiscard]] bool addIfIdentical(CSinglePatchNode* node);
    // True when no member is left.
    [[nodiscard]] bool RemoveFromCluster(CSinglePatchNode* node);
    const std::vector<CSinglePatchNode*>& getMembers() const { return mMembers; }
    // Where the search result holds it: its position in the name order and
    // its key (the row of its page).
    void setPosition(int position, int key)
    {
        mPosition = position;
        setKey(key);
    }
    int getPosition() const { return mPosition; }

private:
    int mPosition = -1;
    std::vector<CSinglePatchNode*> mMembers;
    CRepositoryListHolder* mOwner;
};
