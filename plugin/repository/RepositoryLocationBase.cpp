/*
 * Stores the entries of a location per list and keeps the bank views in step with them. Inserts,
 * updates and removals must arrive in the order they happen, because entries are addressed by
 * index alone. A view is bound to an entry, loses its node when that leaves the list, and gets a
 * new one when an entry with the remembered path is inserted.
 */
#include "plugin/repository/RepositoryLocationBase.h"

#include "plugin/repository/RepositoryNode.h"

#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstring>

CRepositoryLocationBase::~CRepositoryLocationBase()
{
    for (CRepositoryLocationViewBase* view : mViews)
        delete view;
}

// A path longer than the name field is cut to kNameSize - 1 bytes plus the closing zero. Views
// remember this cut form, so comparing it with a later descriptor still matches.
void CRepositoryLocationBase::describe(_RepositoryNodeDescr& descr, CRepositoryNode* node, int action)
{
    descr.clear();
    descr.action = action;
    descr.node = node;
    if (node) {
        const std::string path = node->getKeyPath();
        const size_t n = std::min(path.size(), static_cast<size_t>(_RepositoryNodeDescr::kNameSize - 1));
        std::memcpy(descr.name, path.data(), n);
        descr.name[n] = 0;
    }
}

_RepositoryNodeDescr CRepositoryLocationBase::getVectorEntry(int list, int index) const
{
    if (!RepositoryLists::IsValid(list) || index < 0 || index >= static_cast<int>(mEntries[list].size()))
        return {};
    return mEntries[list][static_cast<size_t>(index)];
}

int CRepositoryLocationBase::getVectorSize(int list) const
{
    return RepositoryLists::IsValid(list) ? static_cast<int>(mEntries[list].size()) : 0;
}

// The location owns the view it returns; give it back through DeleteRepositoryViewObject or leave
// it to the destructor.
CRepositoryLocationViewBase* CRepositoryLocationBase::getRepositoryViewObject(int list, int entry,
                                                                              CRepositoryBankWatchClient* client)
{
    CRepositoryLocationViewBase* view = createRepositoryViewObject(list, entry, client);
    if (!view)
        return nullptr;
    bindView(view, list, entry);
    mViews.push_back(view);
    return view;
}

void CRepositoryLocationBase::bindView(CRepositoryLocationViewBase* view, int list, int entry)
{
    const _RepositoryNodeDescr descr = getVectorEntry(list, entry);
    view->mList = list;
    view->mEntry = entry;
    // Without a node the path is empty, which keeps vectorInsertInto from ever picking this view
    // for a returning node.
    view->mShownPath = descr.node ? descr.name : "";
    view->Connect(descr.node);
}

void CRepositoryLocationBase::DeleteRepositoryViewObject(CRepositoryLocationViewBase* view)
{
    // A view not in the list, such as one already deleted, is ignored and not freed again.
    auto it = std::find(mViews.begin(), mViews.end(), view);
    if (it == mViews.end())
        return;
    mViews.erase(it);
    delete view;
}

void CRepositoryLocationBase::vectorInsertInto(int list, CRepositoryNode* node, int index, int action)
{
    if (!RepositoryLists::IsValid(list))
        return;
    auto& entries = mEntries[list];
    // With 5 entries, index 7 becomes 5 (the end) and index -1 becomes 0.
    const size_t at = static_cast<size_t>(std::clamp(index, 0, static_cast<int>(entries.size())));
    _RepositoryNodeDescr descr;
    describe(descr, node, action);
    entries.insert(entries.begin() + static_cast<long>(at), descr);
    // A view that lost its node takes the one that comes back under its path.
    for (CRepositoryLocationViewBase* view : mViews) {
        if (view->mList != list || view->getShownNode() || view->mShownPath.empty() || view->mShownPath != descr.name)
            continue;
        view->mEntry = static_cast<int>(at);
        view->Connect(node);
        // Comes after Connect, so that the client is told about the new node's slots.
        view->updateEntries(view->mClient);
    }
}

void CRepositoryLocationBase::vectorUpdateAt(int list, CRepositoryNode* node, int index, int action)
{
    if (!RepositoryLists::IsValid(list) || index < 0 || index >= static_cast<int>(mEntries[list].size())) {
        debug("location: update of entry %d outside list %d\n", index, list);
        return;
    }
    describe(mEntries[list][static_cast<size_t>(index)], node, action);
}

void CRepositoryLocationBase::vectorRemoveFrom(int list, CRepositoryNode* node, int index)
{
    // The node leaves the list before it is destroyed: no view may keep it.
    if (node)
        for (CRepositoryLocationViewBase* view : mViews)
            if (view->mList == list && view->getShownNode() == node)
                view->Connect(nullptr);
    if (!RepositoryLists::IsValid(list) || index < 0 || index >= static_cast<int>(mEntries[list].size())) {
        debug("location: removal of entry %d outside list %d\n", index, list);
        return;
    }
    mEntries[list].erase(mEntries[list].begin() + index);
}
