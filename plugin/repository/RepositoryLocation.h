#pragma once
// A location: a top node of the repository tree that keeps, per list, the
// descriptors of the entries it contributes, and the bank views it made for
// bank-watch clients.
#include "plugin/repository/ExplorableRepositoryNodeWithMidiQueue.h"
#include "plugin/repository/RepositoryLocationBase.h"

// The node side of a location: records every change of its contribution
// before passing it on to the repository.
class CRepositoryLocation : public CExplorableRepositoryNodeWithMidiQueue, public CRepositoryLocationBase {
public:
    using CExplorableRepositoryNodeWithMidiQueue::CExplorableRepositoryNodeWithMidiQueue;

    // After the change is passed on, a loadable patch that changed lets the
    // location refresh the bank views that show it.
    void insertIntoListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index, int action) override;
    void updateInListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index, int action) override;
    void removeFromListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index) override;
    // Reconnects the view to the node of that entry of this location.
    void updateViewObject(CRepositoryLocationViewBase* view, int list, int entry) override;

protected:
    virtual void loadablePatchChanged(CRepositoryNode* /*node*/) {}

    void recordInsert(int list, CRepositoryNode* node, int localIndex, int action) override;
    void recordUpdate(int list, CRepositoryNode* node, int localIndex, int action) override;
    void recordRemove(int list, CRepositoryNode* node, int localIndex) override;
};
