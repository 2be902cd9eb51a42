#pragma once
// What every location keeps: per list, the descriptors of the entries it
// contributes, the bank views it made for bank-watch clients, and its fork
// type.
#include "plugin/repository/RepositoryLists.h"
#include "plugin/repository/RepositoryLocationViewBase.h"
#include "plugin/repository/RepositoryNodeDescr.h"

#include <cstdint>
#include <deque>
#include <vector>

enum kLocationForkType : int32_t {
    kForkPublicTemplates = 1,
    kForkPersonalTemplates = 2,
    kForkDeviceBanks = 3,
    kForkLibraries = 4,
};

class CRepositoryLocationBase {
public:
    CRepositoryLocationBase() = default;
    virtual ~CRepositoryLocationBase();
    CRepositoryLocationBase(const CRepositoryLocationBase&) = delete;
    CRepositoryLocationBase& operator=(const CRepositoryLocationBase&) = delete;

    // A new view of the location's kind; getRepositoryViewObject binds it.
    [[nodiscard]] virtual CRepositoryLocationViewBase* createRepositoryViewObject(int list, int entry, CRepositoryBankWatchClient* client) = 0;
    // A copy of the descriptor; an index outside the vector gives an empty one.
    virtual _RepositoryNodeDescr getVectorEntry(int list, int index) const;
    virtual CRepositoryLocationViewBase* getRepositoryViewObject(int list, int entry, CRepositoryBankWatchClient* client);
    virtual void updateViewObject(CRepositoryLocationViewBase* view, int list, int entry) = 0;
    virtual void DeleteRepositoryViewObject(CRepositoryLocationViewBase* view);

    void vectorInsertInto(int list, CRepositoryNode* node, int index, int action);
    void vectorUpdateAt(int list, CRepositoryNode* node, int index, int action);
    void vectorRemoveFrom(int list, CRepositoryNode* node, int index);
    void setForkType(kLocationForkType type) { mForkType = type; }
    kLocationForkType getForkType() const { return mForkType; }
    int getVectorSize(int list) const;
    const std::vector<CRepositoryLocationViewBase*>& getViews() const { return mViews; }

protected:
    // The view shows that entry of the list and remembers its path.
    void bindView(CRepositoryLocationViewBase* view, int list, int entry);
    static void describe(_RepositoryNodeDescr& descr, CRepositoryNode* node, int action);

private:

    std::deque<_RepositoryNodeDescr> mEntries[RepositoryLists::kCount];
    std::vector<CRepositoryLocationViewBase*> mViews;
    kLocationForkType mForkType = kForkLibraries;
};
