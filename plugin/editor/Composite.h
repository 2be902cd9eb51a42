#pragma once
#include "plugin/util/StepLog.h"
// A parent with an ordered list of children, neither owning the other:
// destroying either side only unlinks it. Links are made and broken through
// setParent, addChild and removeChild, which keep both sides in step: an
// object is listed once in its parent's children and nowhere else.
#include <algorithm>
#include <cstddef>
#include <vector>

template <class T>
class Composite {
public:
    Composite() = default;
    Composite(const Composite&) = delete;
    Composite& operator=(const Composite&) = delete;

    // Detaches every child (they live on without a parent), then leaves the
    // own parent's list.
    virtual ~Composite()
    {
        for (Composite* child : mChildren)
            child->mParent = nullptr;
        mChildren.clear();
        if (mParent)
            debugIfFailed(mParent->eraseChild(this), "eraseChild");
        mParent = nullptr;
    }

    virtual void setParent(T* parent)
    {
        Composite* newParent = parent;
        if (newParent == mParent)
            return;
        if (mParent)
            mParent->removeChild(self());
        if (newParent)
            newParent->mChildren.push_back(this);
        mParent = newParent;
    }
    virtual T* getParent() const { return static_cast<T*>(mParent); }

    // Moves the child here from its old parent; null or a child of this
    // object already changes nothing.
    virtual void addChild(T* child)
    {
        Composite* node = child;
        if (!node || node->mParent == this)
            return;
        if (node->mParent)
            node->mParent->removeChild(child);
        node->mParent = this;
        mChildren.push_back(node);
    }
    // An object that is not a child is ignored.
    virtual void removeChild(T* child)
    {
        Composite* node = child;
        if (node && eraseChild(node))
            node->mParent = nullptr;
    }
    virtual size_t getChildCount() const { return mChildren.size(); }
    // Null for an index out of range.
    virtual T* getChild(size_t index) const
    {
        return index < mChildren.size() ? static_cast<T*>(mChildren[index]) : nullptr;
    }

private:
    T* self() { return static_cast<T*>(this); }
    [[nodiscard]] bool eraseChild(Composite* node)
    {
        auto it = std::find(mChildren.begin(), mChildren.end(), node);
        if (it == mChildren.end())
            return false;
        mChildren.erase(it);
        return true;
    }

    Composite* mParent = nullptr;
    std::vector<Composite*> mChildren;
};
