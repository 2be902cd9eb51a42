/*
 * Keeps a tree of named nodes and turns their list membership into ordered entry positions. A node
 * enters, updates or leaves a list through its parent, and the change climbs level by level. Each
 * level converts the index into a position among the entries below itself, records the change and
 * passes it on, and a node without a parent hands it to the search interface. Positions follow the
 * key order of the children. Attach a node with addChild before it enters a list, and call
 * prepareDestruction before deleting it.
 */
#include "plugin/repository/RepositoryNode.h"
#include "plugin/util/StepLog.h"

#include "framework/text/Char.h"
#include "plugin/repository/RepositorySearchInterface.h"
#include "plugin/util/DebugLog.h"

#include <algorithm>

CRepositoryNode::CRepositoryNode(std::string name) : mName(std::move(name)) {}

// Children are not freed here: prepareDestruction must have emptied the map before.
CRepositoryNode::~CRepositoryNode()
{
    if (!mChildren.empty())
        debug("ERROR: this node (%s) has not been destroyed properly\n", mName.c_str());
}

// The slash separates the parts of a key path, so a key must not contain one: "Bass/Lead" becomes
// "Bass\Lead". Names that differ only in this share a key, and addChildVirtual refuses the second
// of them.
std::string CRepositoryNode::MakeKeyName(const std::string& name)
{
    std::string key = name;
    std::replace(key.begin(), key.end(), '/', '\\');
    return key;
}

void CRepositoryNode::prepareDestruction()
{
    while (!mChildren.empty()) {
        auto last = std::prev(mChildren.end());
        CRepositoryNode* child = last->second;
        // The child is still in the map and linked to its parent here, so its list removals get
        // the right position and climb to the top. Erasing it first would break both.
        child->prepareDestruction();
        mChildren.erase(last);
        delete child;
    }
    for (int list = 0; list < RepositoryLists::kCount; ++list)
        if (mInList[list])
            removeFromList(list);
    // The links are cut last because the removals above travel through mParent.
    mParent = nullptr;
    mSearchInterface = nullptr;
}

bool CRepositoryNode::SaveIfNeeded()
{
    bool saved = false;
    // The call stands left of the "or" so that every child is visited; the other way round, the
    // first success would skip the rest.
    for (auto& [key, child] : mChildren)
        saved = child->SaveIfNeeded() || saved;
    mNeedsSaving = false;
    return saved;
}

void CRepositoryNode::updateKey(const std::string& oldKey, const std::string& newKey)
{
    if (oldKey == newKey)
        return;
    auto it = mChildren.find(oldKey);
    if (it == mChildren.end())
        return;
    // A new key taken by a sibling keeps the child under its old key, so it
    // stays reachable and is destroyed with its parent.
    if (mChildren.count(newKey))
        return;
    CRepositoryNode* child = it->second;
    mChildren.erase(it);
    mChildren.emplace(newKey, child);
}

CRepositoryNode* CRepositoryNode::getChildWithKeyIndex(int index)
{
    for (auto& [key, child] : mChildren)
        if (child->getKeyIndex() == index)
            return child;
    return nullptr;
}

CRepositoryNode* CRepositoryNode::getChildWithKey(const std::string& key)
{
    auto it = mChildren.find(key);
    return it == mChildren.end() ? nullptr : it->second;
}

std::string CRepositoryNode::getKeyName() const { return MakeKeyName(mName); }

// mCurrentPath is the path of the parent, set in addChild: key "C" below "A/B" gives "A/B/C".
std::string CRepositoryNode::getKeyPath() const
{
    return mCurrentPath.empty() ? getKeyName() : mCurrentPath + "/" + getKeyName();
}

void CRepositoryNode::insertIntoList(int list, int action)
{
    if (!RepositoryLists::IsValid(list))
        return;
    if (mInList[list]) {
        // Entering twice would count the entry twice.
        updateInList(list, action);
        return;
    }
    // Set before the call goes up, because getLocalChildIndex numbers only children whose flag is
    // set.
    mInList[list] = true;
    mListAction[list] = action;
    if (!mParent) {
        debug("DEBUG ME!!!!\n");
        return;
    }
    // The 0 is not used as a position: from and node are the same, so getLocalChildIndex works it
    // out from the map.
    mParent->insertIntoListOutCall(list, this, this, 0, action);
}

void CRepositoryNode::updateInList(int list, int action)
{
    if (!RepositoryLists::IsValid(list) || !mInList[list])
        return;
    mListAction[list] = action;
    if (mParent)
        mParent->updateInListOutCall(list, this, this, mOwnIndex[list], action);
}

void CRepositoryNode::removeFromList(int list)
{
    if (!RepositoryLists::IsValid(list) || !mInList[list])
        return;
    const int index = mOwnIndex[list];
    // Cleared before the call goes up, so that the renumbering closes the gap among the siblings
    // while this node keeps its old number. With own numbers 0, 1 and 2, removing the middle one
    // makes the last 1, and the removal is still reported for number 1.
    mInList[list] = false;
    if (mParent)
        mParent->removeFromListOutCall(list, this, this, index);
}

int CRepositoryNode::getChildCount(int list) const
{
    return RepositoryLists::IsValid(list) ? mEntriesBelow[list] : 0;
}

// Adds up the entries of the children passed on the way to the path. If the first child holds 3
// entries and the path ends at the second, which is itself an entry, the answer is 3 + 0 = 3.
int CRepositoryNode::getLocalEntryIndex(int list, const std::vector<std::string>& parts, size_t depth)
{
    debug("getLocalEntryIndex: list %d, \"%s\" [%d]\n", list, depth < parts.size() ? parts[depth].c_str() : "",
          static_cast<int>(depth));
    // The node the path ends at: its own entry, else the first entry below
    // it; one that is neither names no entry of the list (a read-only
    // library in the list of those accepting data).
    if (depth >= parts.size())
        return isInList(list) || getChildCount(list) > 0 ? 0 : -1;
    int count = 0;
    for (auto& [key, child] : mChildren) {
        // A child can fit the path in several ways. If none leads to an entry, its whole count is
        // added and the search goes on with the next sibling.
        for (size_t taken : child->pathPartsTaken(parts, depth)) {
            const int below = child->getLocalEntryIndex(list, parts, depth + taken);
            if (below >= 0)
                return count + below;
        }
        count += child->getChildCount(list) + (child->isInList(list) ? 1 : 0);
    }
    // A path that names nothing here has no entry: answering the place where
    // it would stand would name another patch, which a caller would load.
    return -1;
}

std::vector<std::string> CRepositoryNode::getPathNames() const
{
    const std::string key = getKeyName();
    const std::string shown = getName();
    if (shown == key)
        return {key};
    return {key, shown};
}

std::vector<CRepositoryNode*> CRepositoryNode::getPathChildren() const
{
    std::vector<CRepositoryNode*> children;
    children.reserve(mChildren.size());
    for (const auto& [key, child] : mChildren)
        children.push_back(child);
    return children;
}

std::vector<std::string> CRepositoryNode::SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    Morvex::Char::Split(path.c_str(), parts, '/');
    return parts;
}

// Tells how many parts of the path this node can stand for, starting at depth. A node shown as
// "A/B" has the key "A\B", so the parts "A", "B", "C" match its shown name and give 2, while the
// single part "A\B" matches its key and gives 1.
std::vector<size_t> CRepositoryNode::pathPartsTaken(const std::vector<std::string>& parts, size_t depth) const
{
    std::vector<size_t> taken;
    for (const std::string& name : getPathNames()) {
        const std::vector<std::string> pieces = SplitPath(name);
        if (depth + pieces.size() > parts.size() ||
            !std::equal(pieces.begin(), pieces.end(), parts.begin() + static_cast<long>(depth)))
            continue;
        if (std::find(taken.begin(), taken.end(), pieces.size()) == taken.end())
            taken.push_back(pieces.size());
    }
    // Sorting through reverse iterators puts the largest number first, so callers try the longest
    // match before shorter ones.
    std::sort(taken.rbegin(), taken.rend());
    return taken;
}

// Searches depth first and backs out of dead ends: a node at the end of the path that wanted
// rejects does not stop the search, and other matches and siblings are still tried.
CRepositoryNode* CRepositoryNode::findPath(const std::vector<std::string>& parts, size_t depth,
                                           const std::function<bool(CRepositoryNode*)>& wanted)
{
    if (depth >= parts.size())
        return wanted(this) ? this : nullptr;
    for (CRepositoryNode* child : getPathChildren())
        for (size_t taken : child->pathPartsTaken(parts, depth))
            if (CRepositoryNode* found = child->findPath(parts, depth + taken, wanted))
                return found;
    return nullptr;
}

// The list number is used unchecked as an array index, so callers must validate it first.
int CRepositoryNode::entriesBefore(int list, CRepositoryNode* from) const
{
    int count = 0;
    for (auto& [key, child] : mChildren) {
        if (child == from)
            break;
        count += child->mEntriesBelow[list] + (child->mInList[list] ? 1 : 0);
    }
    return count;
}

// Gives the position of an entry among all entries below this node. Say A is an entry with 2 more
// below it, B has 3 below it and C enters itself: A gets own number 0 and C gets 1, the subtrees
// before C hold 2 + 3 = 5, and the result is 5 + 1 = 6.
int CRepositoryNode::getLocalChildIndex(int list, CRepositoryNode* from, CRepositoryNode* node, int index)
{
    // The entry lies deeper, so its index counts within from and only needs the entries of the
    // earlier siblings added.
    if (from != node)
        return index + entriesBefore(list, from);
    int own = 0;
    int below = 0;
    bool before = true;
    for (auto& [key, child] : mChildren) {
        if (child == from)
            before = false;
        // Renumbers all children in the list, also those after from, since an insert or removal
        // shifts them too.
        if (child->mInList[list])
            child->mOwnIndex[list] = own++;
        if (before)
            below += child->getChildCount(list);
    }
    return below + from->mOwnIndex[list];
}

void CRepositoryNode::insertIntoListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index, int action)
{
    if (!RepositoryLists::IsValid(list))
        return;
    const int local = getLocalChildIndex(list, from, node, index);
    mEntriesBelow[list] += 1;
    // Recorded before it is passed on, so whoever hears of the change further up finds this level
    // already up to date.
    recordInsert(list, node, local, action);
    if (mParent)
        mParent->insertIntoListOutCall(list, this, node, local, action);
    else if (mSearchInterface)
        mSearchInterface->insertIntoListOutCall(list, this, node, local, action);
}

void CRepositoryNode::updateInListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index, int action)
{
    if (!RepositoryLists::IsValid(list))
        return;
    // A direct child's own number counts only its entry siblings; the
    // position among all entries below this node includes their subtrees.
    const int local = getLocalChildIndex(list, from, node, index);
    recordUpdate(list, node, local, action);
    if (mParent)
        mParent->updateInListOutCall(list, this, node, local, action);
    else if (mSearchInterface)
        mSearchInterface->updateInListOutCall(list, this, node, local, action);
}

void CRepositoryNode::removeFromListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index)
{
    if (!RepositoryLists::IsValid(list))
        return;
    const int local = getLocalChildIndex(list, from, node, index);
    mEntriesBelow[list] -= 1;
    recordRemove(list, node, local);
    if (mParent)
        mParent->removeFromListOutCall(list, this, node, local);
    else if (mSearchInterface)
        mSearchInterface->removeFromListOutCall(list, this, node, local);
}

// A plain node adds nothing to the search itself and only hands it down to its children.
void CRepositoryNode::performSearch(CRepositorySearchInterface* search)
{
    for (auto& [key, child] : mChildren)
        child->performSearch(search);
}

bool CRepositoryNode::addChildVirtual(CRepositoryNode* child)
{
    if (!child)
        return false;
    // Compares pointers as well as keys, because a child whose name changed may still stand under
    // its old key and would otherwise be added twice.
    for (auto& [key, existing] : mChildren)
        if (existing == child)
            return false;
    return mChildren.emplace(child->getKeyName(), child).second;
}

// A refused child (null, already present or with a taken key) keeps its old links and stays with
// the caller. An accepted one belongs to this node, which deletes it in prepareDestruction.
bool CRepositoryNode::addChild(CRepositoryNode* child)
{
    if (!addChildVirtual(child))
        return false;
    child->mParent = this;
    child->setCurrentPath(getKeyPath());
    child->mSearchInterface = mSearchInterface;
    return true;
}

bool CRepositoryNode::setParent(CRepositoryNode* parent)
{
    if (parent == mParent)
        return false;
    // The old parent lets go first: its removeChild clears mParent and would otherwise wipe out
    // the link that addChild makes.
    if (mParent)
        mParent->removeChild(this);
    if (parent)
        debugIfFailed(parent->addChild(this), "addChild");
    return true;
}

// Looks for the pointer and not the key, which may no longer match the name. The child is not
// deleted, so the caller must take care of it from here on.
void CRepositoryNode::removeChild(CRepositoryNode* child)
{
    for (auto it = mChildren.begin(); it != mChildren.end(); ++it) {
        if (it->second == child) {
            mChildren.erase(it);
            child->mParent = nullptr;
            return;
        }
    }
}
