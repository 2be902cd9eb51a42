#pragma once
// A node that is also a MIDI sink: a dump sent to it is stored in it. The
// base of every node that stores dumps.
#include "plugin/model/MidiQueue.h"
#include "plugin/repository/ExplorableRepositoryNode.h"

#include <string>

class CExplorableRepositoryNodeWithMidiQueue : public CExplorableRepositoryNode, public CMidiQueue {
public:
    using CExplorableRepositoryNode::CExplorableRepositoryNode;

    virtual bool supportsMetaData() const { return mMetaData; }
    virtual std::string getLibraryname() const { return {}; }
    virtual std::string getComment() const { return {}; }
    virtual std::string getCopyrightNotice() const { return {}; }
    virtual void setLibraryname(const std::string&) {}
    virtual void setCommentname(const std::string&) {}
    virtual void setCopyrightNotice(const std::string&) {}

    void setClusterPriority(int priority) { mClusterPriority = priority; }

protected:
    bool mMetaData = false;
    int mClusterPriority = 0;
};
