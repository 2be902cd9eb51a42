#include "plugin/repository/RepositoryLocation.h"

#include "plugin/model/MidiMessage.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

CRepositoryLocationBase::~CRepositoryLocationBase()
{
    for (CRepositoryLocationViewBase* view : mViews)
        delete view;
}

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

CRepositoryLocationViewBase* CRepositoryLocationBase::getRepositoryViewObject(int list, int entry,
                                                                              CRepositoryBankWatchClient* client)
{
    CRepositoryLocationViewBase* view = createRepositoryViewObject(list, entry, client);
    if (view)
        mViews.push_back(view);
    return view;
}

void CRepositoryLocationBase::DeleteRepositoryViewObject(CRepositoryLocationViewBase* view)
{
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
    const size_t at = static_cast<size_t>(std::clamp(index, 0, static_cast<int>(entries.size())));
    _RepositoryNodeDescr descr;
    describe(descr, node, action);
    entries.insert(entries.begin() + static_cast<long>(at), descr);
}

void CRepositoryLocationBase::vectorUpdateAt(int list, CRepositoryNode* node, int index, int action)
{
    if (!RepositoryLists::IsValid(list) || index < 0 || index >= static_cast<int>(mEntries[list].size())) {
        debug("location: update of entry %d outside list %d\n", index, list);
        return;
    }
    describe(mEntries[list][static_cast<size_t>(index)], node, action);
}

void CRepositoryLocationBase::vectorRemoveFrom(int list, CRepositoryNode* /*node*/, int index)
{
    if (!RepositoryLists::IsValid(list) || index < 0 || index >= static_cast<int>(mEntries[list].size())) {
        debug("location: removal of entry %d outside list %d\n", index, list);
        return;
    }
    mEntries[list].erase(mEntries[list].begin() + index);
}

void CRepositoryLocation::recordInsert(int list, CRepositoryNode* node, int localIndex, int action)
{
    vectorInsertInto(list, node, localIndex, action);
}

void CRepositoryLocation::recordUpdate(int list, CRepositoryNode* node, int localIndex, int action)
{
    vectorUpdateAt(list, node, localIndex, action);
}

void CRepositoryLocation::recordRemove(int list, CRepositoryNode* node, int localIndex)
{
    vectorRemoveFrom(list, node, localIndex);
}

void CRepositoryLocation::insertIntoListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index,
                                                int action)
{
    CExplorableRepositoryNodeWithMidiQueue::insertIntoListOutCall(list, from, node, index, action);
    if (list == RepositoryLists::kSinglesLoad)
        loadablePatchChanged(node);
}

void CRepositoryLocation::updateInListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index,
                                              int action)
{
    CExplorableRepositoryNodeWithMidiQueue::updateInListOutCall(list, from, node, index, action);
    if (list == RepositoryLists::kSinglesLoad)
        loadablePatchChanged(node);
}

void CRepositoryLocation::removeFromListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index)
{
    CExplorableRepositoryNodeWithMidiQueue::removeFromListOutCall(list, from, node, index);
    if (list == RepositoryLists::kSinglesLoad)
        loadablePatchChanged(node);
}

void CRepositoryLocation::updateViewObject(CRepositoryLocationViewBase* view, int list, int entry)
{
    if (!view)
        return;
    view->mList = list;
    view->mEntry = entry;
    view->Connect(getVectorEntry(list, entry).node);
}

void CRepositoryLocationViewBase::StoreInto(CMidiQueue* bank, int bankNum, int program, const unsigned char* dump,
                                            unsigned long length)
{
    std::vector<unsigned char> copy(dump, dump + length);
    CMidiMessage::changeTarget(copy.data(), copy.size(), bankNum, program);
    bank->SendMidiEvent(copy.data(), copy.size(), 0, 2);
}

void CRepositoryLocationViewBase::ReportSlots(CRepositoryNode* bank, CRepositoryBankWatchClient* client)
{
    if (!bank || !client)
        return;
    for (auto it = bank->getChildIterator(); it != bank->getChildEndIterator(); ++it)
        client->entryChanged(it->second->getKeyIndex(), it->second->getName().c_str());
}
