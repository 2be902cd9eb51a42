#pragma once
// What a top node reports its list changes to (the repository, or the
// process-wide holder of shared folder locations), and the search filter the
// patches test themselves against.
#include <string>

class CRepositoryNode;

class CRepositorySearchInterface {
public:
    virtual ~CRepositorySearchInterface() = default;
    virtual void resetRequestClockIfOut() = 0;
    virtual void insertIntoListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index, int action) = 0;
    virtual void updateInListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index, int action) = 0;
    virtual void removeFromListOutCall(int list, CRepositoryNode* location, CRepositoryNode* node, int index) = 0;
    // A new patch asks to be tested against every search of the process.
    virtual void AttachSearchInterfaces(CRepositoryNode*) {}

    bool isSearchActive() const { return !mSearchText.empty() || mSearchCategory > 0; }

    std::string mSearchText;
    int mSearchCategory = 0;   // above 0: filter by category
    std::string mCategoryName; // empty when the category is below 1
    bool mSearchChanged = false;
};
