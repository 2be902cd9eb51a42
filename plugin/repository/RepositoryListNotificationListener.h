#pragma once
// A subscriber of one or more repository lists. `index` is the entry's
// global index in the list; `action` the action with which the node entered
// or updated the list.
class CRepositoryNode;

class CRepositoryListNotificationListener {
public:
    virtual void listChanged() {}
    virtual void listAction(int /*action*/, int /*list*/, int /*value*/, void* /*data*/) {}
    virtual void entryInserted(int /*list*/, CRepositoryNode* /*node*/, int /*index*/, int /*action*/) {}
    virtual void entryUpdated(int /*list*/, CRepositoryNode* /*node*/, int /*index*/, int /*action*/) {}
    virtual void entryRemoved(int /*list*/, CRepositoryNode* /*node*/, int /*index*/) {}

protected:
    ~CRepositoryListNotificationListener() = default;
};
