/*
 * Folds matching patches into clusters of identical sound and lists the clusters in name order,
 * split into pages of 128 rows. An added patch joins a cluster of its name or opens a new one,
 * which is inserted into the sorted vector and announced through the out-calls; then the page
 * count is adjusted and the matches are renumbered, which also tells the bank views. Removal runs
 * the same way once a cluster has lost its last member. The name map and the match vector hold the
 * same clusters and have to change together. holdViews puts off numbering and view updates until
 * refreshMatches.
 */
#include "plugin/repository/RepositorySearchResult.h"

#include "plugin/repository/RepositorySearchInterface.h"
#include "plugin/repository/RepositorySearchResultView.h"
#include "plugin/repository/RepositoryVirtualFolder.h"
#include "plugin/repository/SinglePatchNode.h"
#include "plugin/util/DebugLog.h"
#include "plugin/repository/RepositoryPatchCluster.h"

#include <algorithm>

namespace {

enum { kInsert, kUpdate, kRemove };

// Text placed into a page's name format stays text.
std::string escapeFormat(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        // The page title is a printf-style format, in which %% prints one percent sign: a search
        // for "50%" goes in as "50%%", and the page numbers stay the only conversions.
        if (c == '%')
            out += '%';
    }
    return out;
}

} // namespace

CRepositorySearchResult::CRepositorySearchResult(const std::string& name, const std::string& /*url*/,
                                                 CRepositorySearchInterface* search)
    : CRepositoryLocation(name)
{
    setSearchInterface(search);
}

CRepositorySearchResult::~CRepositorySearchResult()
{
    // Without an earlier prepareDestruction the teardown has to happen here: in the base
    // destructor the virtual out-calls would no longer reach this class.
    if (!mChildren.empty() || !mMatches.empty())
        prepareDestruction();
}

int CRepositorySearchResult::positionOf(const CRepositoryPatchCluster* cluster) const
{
    // The stored position is a shortcut and counts only if the vector still has the cluster there.
    // Otherwise the vector is searched, which gives -1 for a null or unknown cluster.
    const int known = cluster ? cluster->getPosition() : -1;
    if (known >= 0 && known < getNumMatches() && mMatches[static_cast<size_t>(known)] == cluster)
        return known;
    auto it = std::find(mMatches.begin(), mMatches.end(), cluster);
    return it == mMatches.end() ? -1 : static_cast<int>(it - mMatches.begin());
}

void CRepositorySearchResult::renumberFrom(int position)
{
    // A hold keeps back the numbers as well as the view updates, so stored positions can be out of
    // date until refreshMatches.
    if (mViewsHeld)
        return;
    // The key is the row on the page: match 300 gets key 44 on page 2, as 300 - 2 * 128 = 44.
    for (int i = std::max(position, 0); i < getNumMatches(); ++i)
        mMatches[static_cast<size_t>(i)]->setPosition(i, i % kPageSize);
    for (CRepositoryLocationViewBase* base : getViews()) {
        // The cast relies on createRepositoryViewObject making this view type.
        auto* view = static_cast<CRepositorySearchResultView*>(base);
        const CRepositoryVirtualBank* page = view->getPage();
        if (!page || !view->mClient)
            continue;
        const int first = page->getPage() * kPageSize;
        // With position 130, page 0 would start at row 130 and is skipped, page 1 starts at row 2,
        // and page 2 is sent whole. Rows past the last match are sent as empty names, which clears
        // the row a removed match leaves behind.
        for (int row = std::max(position - first, 0); row < kPageSize; ++row) {
            const CRepositoryNode* match = getListEntry(first + row);
            view->mClient->entryChanged(row, match ? match->getRowName().c_str() : "");
        }
    }
}

_RepositoryNodeDescr CRepositorySearchResult::getVectorEntry(int list, int index) const
{
    // Single-load entries are described from the matches at the moment of the call; other lists,
    // and indexes outside the matches, are left to the base class.
    if (list != RepositoryLists::kSinglesLoad || index < 0 || index >= getNumMatches())
        return CRepositoryLocation::getVectorEntry(list, index);
    _RepositoryNodeDescr descr;
    describe(descr, mMatches[static_cast<size_t>(index)], RepositoryLists::kActionSingleLoad);
    return descr;
}

CRepositoryNode* CRepositorySearchResult::getListEntry(int index) const
{
    return index >= 0 && index < getNumMatches() ? mMatches[static_cast<size_t>(index)] : nullptr;
}

CRepositoryVirtualBank* CRepositorySearchResult::getPage(int index) const
{
    return index >= 0 && index < getPageCount() ? mPages[static_cast<size_t>(index)] : nullptr;
}

std::string CRepositorySearchResult::getMatchKeyPath(const CRepositoryNode* node) const
{
    // The node must be a cluster or null, because the cast does not check it. Position 130 leads
    // to page 1; a node that is not among the matches gets the path of page 0, and a missing page
    // leaves the middle part empty.
    const int position = positionOf(static_cast<const CRepositoryPatchCluster*>(node));
    const CRepositoryVirtualBank* page = getPage(position < 0 ? 0 : position / kPageSize);
    return getName() + "/" + (page ? page->getDisplayName() : std::string()) + "/" + (node ? node->getKeyName() : "");
}

std::string CRepositorySearchResult::getClusterPath(const CRepositoryPatchCluster* cluster) const
{
    return getMatchKeyPath(cluster);
}

std::string CRepositorySearchResult::titleFormat() const
{
    const CRepositorySearchInterface* search = mSearchInterface;
    const std::string text = search ? escapeFormat(search->mSearchText) : std::string();
    const std::string category = search ? escapeFormat(search->mCategoryName) : std::string();
    const bool byCategory = search && search->mSearchCategory > 0;
    // With no category the title quotes the text even when it is empty.
    if (!byCategory)
        return "Name contains \"" + text + "\" (page %d of %d)";
    if (!text.empty())
        return "Name contains \"" + text + "\" and category is \"" + category + "\" (page %d of %d)";
    return "Category is \"" + category + "\" (page %d of %d)";
}

void CRepositorySearchResult::addPage()
{
    const int index = getPageCount();
    auto* page = new CRepositoryVirtualBank(index, index + 1, titleFormat(), this, nullptr);
    // If the tree refuses the page it is deleted here and mPages stays as it was, so a caller
    // cannot count on a page having been added.
    if (!addChild(page)) {
        delete page;
        return;
    }
    mPages.push_back(page);
    // The list entry travels up through the parent, so the page has to be in the tree before it
    // joins the list.
    page->insertIntoList(RepositoryLists::kBanks, RepositoryLists::kActionBank);
}

// Runs after each single match added or removed, so one page more or less is enough. A dropped
// page shows no match: going from 128 matches to 127 removes page 1, whose first row was position
// 128.
void CRepositorySearchResult::adjustPages()
{
    // One row beyond the matches always has a page: 127 matches need one page, 128 already need
    // two. A match inserted at position 128 therefore finds its page when its path is built, which
    // happens before this method runs.
    const int needed = getNumMatches() / kPageSize + 1;
    if (getPageCount() < needed) {
        addPage();
    } else if (getPageCount() > needed) {
        CRepositoryVirtualBank* last = mPages.back();
        mPages.pop_back();
        // prepareDestruction takes the page out of its lists, so it comes before the page is
        // unlinked from the tree and deleted.
        last->prepareDestruction();
        removeChild(last);
        delete last;
    } else if (!mSearchInterface || !mSearchInterface->mSearchChanged) {
        return;
    }
    // The flag asks for new titles after a filter change even if the page count stays the same. It
    // can be cleared because every page is retitled below; a changed count needs that too, as each
    // title carries the total.
    if (mSearchInterface)
        mSearchInterface->mSearchChanged = false;
    const std::string format = titleFormat();
    for (int i = 0; i < getPageCount(); ++i) {
        CRepositoryVirtualBank* page = mPages[static_cast<size_t>(i)];
        page->setNameFormat(format);
        page->setPage(i, getPageCount());
    }
}

void CRepositorySearchResult::performSearch(CRepositorySearchInterface* search)
{
    // Only pages are handled here; the matches arrive patch by patch through
    // addPatchToSearchResult. An active filter gets its first page before anything matches, so
    // there is a title to show.
    if (mPages.empty()) {
        if (search && search->isSearchActive())
            addPage();
        return;
    }
    const std::string format = titleFormat();
    for (int i = 0; i < getPageCount(); ++i) {
        mPages[static_cast<size_t>(i)]->setNameFormat(format);
        mPages[static_cast<size_t>(i)]->setPage(i, getPageCount());
    }
}

std::string CRepositorySearchResult::getFirstPageKeyPath()
{
    // The path has to name a page even with no match or filter yet; the second test covers a page
    // that could not be added.
    if (mPages.empty())
        addPage();
    return getName() + "/" + (mPages.empty() ? std::string() : mPages.front()->getDisplayName());
}

void CRepositorySearchResult::addPatchToSearchResult(CRepositoryNode* node)
{
    auto* patch = dynamic_cast<CSinglePatchNode*>(node);
    if (!patch)
        return;
    debug("---------------------------------------\ninsert patch %s to search result\n", patch->getKeyPath().c_str());
    debug("addPatchToSearchResult: patch %s (hash: %d)\n", patch->getName().c_str(), static_cast<int>(patch->getHash()));
    const std::string name = patch->getName();
    // Only clusters of the same name are compared, so the same sound under two names stays two
    // matches. Joining a cluster changes no list entry, hence the early return.
    for (auto [it, end] = mClustersByName.equal_range(name); it != end; ++it) {
        debug("\tchecking against object %s (%d)\n", it->second->getName().c_str(), static_cast<int>(it->second->getHash()));
        if (it->second->addIfIdentical(patch)) {
            debug("\t-> attaching to a existing node\n");
            return;
        }
    }
    debug("\t-> not found, creating new cluster\n");
    auto* cluster = new CRepositoryPatchCluster(patch, this);
    // Counting the names that are not greater puts a new cluster after its equals: "Lead" added to
    // "Bass", "Lead", "Pad" gets position 2.
    int position = 0;
    for (const CRepositoryPatchCluster* match : mMatches)
        if (!(match->getName() > name))
            ++position;
    cluster->setPosition(position, position % kPageSize);
    mMatches.insert(mMatches.begin() + position, cluster);
    mClustersByName.emplace(name, cluster);
    // The vector and the position are set before this call, because it builds the cluster's path
    // from them.
    insertIntoListOutCall(RepositoryLists::kSinglesLoad, this, cluster, position, RepositoryLists::kActionSingleLoad);
    adjustPages();
    renumberFrom(position);
}

void CRepositorySearchResult::updatePatchInSearchResult(CRepositoryNode* node)
{
    debug("update patch %s in search result\n", node ? node->getKeyPath().c_str() : "");
    // A patch that already belongs to a cluster is taken by it as it is.
    for (const CRepositoryPatchCluster* cluster : mMatches)
        if (cluster->containsPatch(node))
            return;
    // Only a node that is in no cluster gets here, which keeps a patch from being entered twice. A
    // null node is ignored by the call.
    addPatchToSearchResult(node);
}

void CRepositorySearchResult::removePatchFromSearchResult(CRepositoryNode* node)
{
    auto* patch = dynamic_cast<CSinglePatchNode*>(node);
    if (!patch)
        return;
    debug("remove patch %s from search result\n", patch->getKeyPath().c_str());
    std::vector<std::multimap<std::string, CRepositoryPatchCluster*>::iterator> candidates;
    // The name narrows the search only while the patch holds data; otherwise every cluster is a
    // candidate and membership alone decides.
    if (patch->isInitialized() && patch->hasData()) {
        debug("removePatchFromSearchResult: patch %s (hash: %d)\n", patch->getName().c_str(),
              static_cast<int>(patch->getHash()));
        for (auto [it, end] = mClustersByName.equal_range(patch->getName()); it != end; ++it)
            candidates.push_back(it);
    } else {
        debug("removePatchFromSearchResult: uninitialized patch\n");
        for (auto it = mClustersByName.begin(); it != mClustersByName.end(); ++it)
            candidates.push_back(it);
    }
    for (auto it : candidates) {
        CRepositoryPatchCluster* cluster = it->second;
        debug("\tcheck if object is in cluster %s\n", cluster->getKeyName().c_str());
        if (!cluster->containsPatch(patch))
            continue;
        debug("\tyes, removing from cluster...\n");
        // Remaining members keep the cluster, so its entry, position and page stay as they are.
        if (!cluster->RemoveFromCluster(patch))
            return;
        debug("\tsince this was the last clone, remove the cluster itself...\n");
        const int position = positionOf(cluster);
        // The entry is withdrawn while the cluster is alive and still at its position, since the
        // receivers are handed the node. Both containers then drop it before the delete.
        removeFromListOutCall(RepositoryLists::kSinglesLoad, this, cluster, position);
        debug("removing from the clusterlist\n");
        mMatches.erase(mMatches.begin() + position);
        debug("removing from the cluster attached\n");
        mClustersByName.erase(it);
        delete cluster;
        debug("adjusting number of banks\n");
        adjustPages();
        renumberFrom(position);
        return;
    }
}

bool CRepositorySearchResult::refreshMatches()
{
    debug("starting update..\n");
    // renumberFrom does nothing during a hold, so the hold ends first. The updates below need the
    // new numbers for their paths.
    mViewsHeld = false;
    renumberFrom(0);
    // The entries are there already: their numbers and paths are an update.
    for (int i = 0; i < getNumMatches(); ++i)
        updateInListOutCall(RepositoryLists::kSinglesLoad, this, mMatches[static_cast<size_t>(i)], i,
                            RepositoryLists::kActionSingleLoad);
    debug("finished update\n");
    return !mMatches.empty();
}

CRepositoryNode* CRepositorySearchResult::getChildWithKey(const std::string& key)
{
    // Pages are looked up by displayed title, the text getMatchKeyPath puts into a path, and not
    // by their key in the child map.
    for (CRepositoryVirtualBank* page : mPages)
        if (page->getDisplayName() == key)
            return page;
    return nullptr;
}

int CRepositorySearchResult::getLocalEntryIndex(int list, const std::vector<std::string>& parts, size_t depth)
{
    if (depth >= parts.size())
        return 0;
    // A path that names no page, or no patch of its page, has no entry (-1).
    for (CRepositoryVirtualBank* page : mPages) {
        // A title contains the search text and so may hold "/" and span several parts; each length
        // it can take is tried.
        for (size_t taken : page->pathPartsTaken(parts, depth)) {
            const size_t below = depth + taken;
            if (list == RepositoryLists::kBanks) {
                const int entry = page->getLocalEntryIndex(list, parts, below);
                if (entry >= 0)
                    return entry + page->getPage();
            } else if (list == RepositoryLists::kSinglesLoad) {
                // A path that ends at page 2 gives its first row, 256; row 5 of that page gives
                // 261. A patch name has to use up all remaining parts to count.
                if (below >= parts.size())
                    return page->getPage() * kPageSize;
                for (int i = 0; i < kPageSize; ++i) {
                    const CRepositoryNode* entry = page->getChildWithKeyIndex(i);
                    if (!entry)
                        break;
                    for (size_t last : entry->pathPartsTaken(parts, below))
                        if (below + last == parts.size())
                            return page->getPage() * kPageSize + i;
                }
            } else {
                return 0;
            }
        }
    }
    return -1;
}

void CRepositorySearchResult::forward(int list, CRepositoryNode* node, int local, int action, int kind)
{
    if (!mSearchInterface)
        return;
    if (kind == kInsert)
        mSearchInterface->insertIntoListOutCall(list, this, node, local, action);
    else if (kind == kUpdate)
        mSearchInterface->updateInListOutCall(list, this, node, local, action);
    else
        mSearchInterface->removeFromListOutCall(list, this, node, local);
    // The bank views hear of the rows a match changed from renumberFrom.
}

void CRepositorySearchResult::insertIntoListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index,
                                                    int action)
{
    // The list number indexes mEntriesBelow, so an invalid one has to stop here.
    if (!RepositoryLists::IsValid(list))
        return;
    // Matches are announced by the result itself at their position; pages
    // come up from below.
    const int local = from == this ? index : getLocalChildIndex(list, from, node, index);
    node->setCurrentPath(list == RepositoryLists::kSinglesLoad ? getMatchKeyPath(node) : getName());
    // The count and the stored entries are brought up to date before the search interface hears of
    // the change.
    mEntriesBelow[list] += 1;
    vectorInsertInto(list, node, local, action);
    forward(list, node, local, action, kInsert);
}

void CRepositorySearchResult::updateInListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index,
                                                  int action)
{
    if (!RepositoryLists::IsValid(list))
        return;
    const int local = from == this ? index : getLocalChildIndex(list, from, node, index);
    node->setCurrentPath(list == RepositoryLists::kSinglesLoad ? getMatchKeyPath(node) : getName());
    vectorUpdateAt(list, node, local, action);
    forward(list, node, local, action, kUpdate);
}

void CRepositorySearchResult::removeFromListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index)
{
    if (!RepositoryLists::IsValid(list))
        return;
    const int local = from == this ? index : getLocalChildIndex(list, from, node, index);
    mEntriesBelow[list] -= 1;
    vectorRemoveFrom(list, node, local);
    forward(list, node, local, 0, kRemove);
}

void CRepositorySearchResult::prepareDestruction()
{
    // Going from the back keeps every remaining index right without renumbering, and each entry is
    // withdrawn before its cluster is deleted.
    while (!mMatches.empty()) {
        CRepositoryPatchCluster* last = mMatches.back();
        removeFromListOutCall(RepositoryLists::kSinglesLoad, this, last, getNumMatches() - 1);
        mMatches.pop_back();
        delete last;
    }
    // The map now holds pointers to deleted clusters and is just emptied. The pages are children
    // of this node, so the base class destroys them.
    mClustersByName.clear();
    mPages.clear();
    CRepositoryLocation::prepareDestruction();
}

CRepositoryLocationViewBase* CRepositorySearchResult::createRepositoryViewObject(int list, int entry,
                                                                                 CRepositoryBankWatchClient* client)
{
    return new CRepositorySearchResultView(this, list, entry, client);
}
