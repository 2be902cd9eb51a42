#pragma once
// A node whose children are created on demand, with the slice size of a
// bank view and the keep mark of a slot.
#include "plugin/repository/RepositoryNode.h"

class CExplorableRepositoryNode : public CRepositoryNode {
public:
    using CRepositoryNode::CRepositoryNode;

    virtual int explore() { return 0; }
    virtual void prepareForDeleteUninitializedPatches() {}
    [[nodiscard]] virtual bool DeleteUninitializedPatches() { return false; }

    int64_t getSliceSize() const { return mSliceSize; }
    bool getReceiverflag() const { return mReceiverFlag; }
    void setReceiverflag(bool flag) { mReceiverFlag = flag; }

protected:
    int64_t mSliceSize = 128;
    bool mReceiverFlag = false; // the keep mark
};
