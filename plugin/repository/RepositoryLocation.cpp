/*
 * Ties the numbering of the node tree to the stored entry vectors of a location. A list change
 * climbing from a patch reaches the out-calls here, which let the base class handle it first, and
 * the record hooks write it into the vectors. Changes in the list of loadable singles are then
 * reported to loadablePatchChanged.
 */
#include "plugin/repository/RepositoryLocation.h"

// The local index counts all entries below this location, so it serves directly as the index into
// the vector.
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

// An entry outside the list leaves the view connected to no node and with an empty path.
void CRepositoryLocation::updateViewObject(CRepositoryLocationViewBase* view, int list, int entry)
{
    if (!view)
        return;
    bindView(view, list, entry);
}
