#pragma once
// A node of the repository tree: a name, a key derived from it, a parent,
// children ordered by key, and membership of the repository lists. A list
// change travels up the tree through the out-calls; every node keeps the
// number of entries below it per list, so an entry's global index is the
// sum of counts along the path to its location.
#include "plugin/repository/RepositoryLists.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CRepositorySearchInterface;

class CRepositoryNode {
public:
    using ChildMap = std::map<std::string, CRepositoryNode*>;

    explicit CRepositoryNode(std::string name = {});
    virtual ~CRepositoryNode();
    CRepositoryNode(const CRepositoryNode&) = delete;
    CRepositoryNode& operator=(const CRepositoryNode&) = delete;

    // Destroys the children (greatest key first), leaves every list, and
    // forgets parent and search interface.
    virtual void prepareDestruction();
    virtual void setNeedSaving() {}
    [[nodiscard]] virtual bool SaveIfNeeded();
    virtual bool needsSaving() const { return mNeedsSaving; }
    // What needed saving was saved (by the node that writes its file).
    void clearNeedSaving() { mNeedsSaving = false; }
    virtual void updateKey(const std::string& oldKey, const std::string& newKey);
    virtual CRepositoryNode* getChildWithKeyIndex(int index);
    virtual CRepositoryNode* getChildWithKey(const std::string& key);
    virtual std::string getName() const { return mName; }
    // The name a bank table's row shows, which its drag text carries.
    virtual std::string getRowName() const { return getName(); }
    virtual std::string getKeyName() const;
    virtual int getKeyIndex() const { return -1; }
    virtual int getBankNum() const { return 1; }
    virtual int getItemCount() const { return static_cast<int>(mChildren.size()); }
    virtual std::string getKeyPath() const;
    virtual void insertIntoList(int list, int action);
    virtual void updateInList(int list, int action);
    virtual void removeFromList(int list);
    virtual int getChildCount(int list) const;
    virtual int getLocalEntryIndex(int list, const std::vector<std::string>& parts, size_t depth);
    // The names a path may give this node at its level: its key name, and
    // its name as shown where that differs ("/" kept). A path is found
    // again whatever a name holds: each level takes the parts one of its
    // names splits into.
    virtual std::vector<std::string> getPathNames() const;
    // The children a path may go through (a page's borrowed entries too).
    virtual std::vector<CRepositoryNode*> getPathChildren() const;
    // How many of the parts from `depth` each of the names takes, longest
    // first (none: empty).
    std::vector<size_t> pathPartsTaken(const std::vector<std::string>& parts, size_t depth) const;
    // The node below this one that the parts from `depth` name and `wanted`
    // accepts, trying every reading of the parts; none when there is none.
    CRepositoryNode* findPath(const std::vector<std::string>& parts, size_t depth,
                              const std::function<bool(CRepositoryNode*)>& wanted);
    // A path's parts: split at every "/", empty parts kept.
    static std::vector<std::string> SplitPath(const std::string& path);
    virtual void insertIntoListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index, int action);
    virtual void updateInListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index, int action);
    virtual void removeFromListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index);
    virtual void setCurrentPath(const std::string& path) { mCurrentPath = path; }
    virtual void performSearch(CRepositorySearchInterface* search);
    // A bank of the synthesizer (its patches can be called by program change).
    virtual bool isDeviceBank() const { return false; }

    [[nodiscard]] bool addChildVirtual(CRepositoryNode* child);
    [[nodiscard]] bool addChild(CRepositoryNode* child);
    [[nodiscard]] bool setParent(CRepositoryNode* parent);
    void removeChild(CRepositoryNode* child);
    int getLocalChildIndex(int list, CRepositoryNode* from, CRepositoryNode* node, int index);
    ChildMap::iterator getChildIterator() { return mChildren.begin(); }
    ChildMap::iterator getChildEndIterator() { return mChildren.end(); }
    CRepositoryNode* getParent() const { return mParent; }
    bool isInList(int list) const { return RepositoryLists::IsValid(list) && mInList[list]; }
    bool acceptsData() const { return mAcceptsData; }
    void setSearchInterface(CRepositorySearchInterface* search) { mSearchInterface = search; }
    CRepositorySearchInterface* getSearchInterface() const { return mSearchInterface; }
    int getOwnIndex(int list) const { return mOwnIndex[list]; }
    int getListAction(int list) const { return RepositoryLists::IsValid(list) ? mListAction[list] : 0; }

    // A display name as a key: every "/" becomes "\".
    static std::string MakeKeyName(const std::string& name);

protected:
    // A location records entries of its own contribution; other nodes only
    // pass changes on.
    virtual void recordInsert(int /*list*/, CRepositoryNode* /*node*/, int /*localIndex*/, int /*action*/) {}
    virtual void recordUpdate(int /*list*/, CRepositoryNode* /*node*/, int /*localIndex*/, int /*action*/) {}
    virtual void recordRemove(int /*list*/, CRepositoryNode* /*node*/, int /*localIndex*/) {}

    std::string mName;
    std::string mCurrentPath;
    bool mErasable = false;
    bool mAcceptsData = false;
    ChildMap mChildren;
    CRepositoryNode* mParent = nullptr;
    bool mNeedsSaving = false;
    CRepositorySearchInterface* mSearchInterface = nullptr;
    int32_t mListAction[RepositoryLists::kCount] = {};
    int32_t mOwnIndex[RepositoryLists::kCount] = {};
    int32_t mEntriesBelow[RepositoryLists::kCount] = {};
    bool mInList[RepositoryLists::kCount] = {};

private:
    int entriesBefore(int list, CRepositoryNode* child) const;
};
