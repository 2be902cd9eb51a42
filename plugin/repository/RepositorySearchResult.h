#pragma once
// The search result: the location "Search Results" ("search://") that
// collects the patches matching the repository's filter, folds identical
// patches into one cluster, keeps the clusters in name order as list 1
// entries and shows them as pages of 128, each page a virtual bank.
#include "plugin/repository/RepositoryListHolder.h"
#include "plugin/repository/RepositoryLocation.h"

#include <map>
#include <string>
#include <vector>

class CRepositoryPatchCluster;
class CRepositoryVirtualBank;

class CRepositorySearchResult : public CRepositoryLocation, public CRepositoryListHolder {
public:
    static constexpr int kPageSize = 128;

    CRepositorySearchResult(const std::string& name, const std::string& url, CRepositorySearchInterface* search);
    ~CRepositorySearchResult() override;

    void addPatchToSearchResult(CRepositoryNode* patch);
    void updatePatchInSearchResult(CRepositoryNode* patch);
    void removePatchFromSearchResult(CRepositoryNode* patch);
    // Renumbers the matches in name order and announces them again; true
    // when there is any. Ends a hold of the views.
    [[nodiscard]] bool refreshMatches();
    // While a new filter is applied match by match, the bank views are told
    // once, by the refreshMatches that ends it.
    void holdViews() { mViewsHeld = true; }
    std::string getFirstPageKeyPath();
    int getNumMatches() const { return static_cast<int>(mMatches.size()); }
    std::string getMatchKeyPath(const CRepositoryNode* node) const;
    CRepositoryVirtualBank* getPage(int index) const;
    int getPageCount() const { return static_cast<int>(mPages.size()); }

    // CRepositoryListHolder
    CRepositoryNode* getListEntry(int index) const override;
    std::string getClusterPath(const CRepositoryPatchCluster* cluster) const override;

    void SendMidiEvent(const unsigned char*, unsigned long, long, int) override {}
    void performSearch(CRepositorySearchInterface* search) override;
    CRepositoryNode* getChildWithKey(const std::string& key) override;
    int getLocalEntryIndex(int list, const std::vector<std::string>& parts, size_t depth) override;
    void insertIntoListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index, int action) override;
    void updateInListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index, int action) override;
    void removeFromListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index) override;
    void prepareDestruction() override;
    [[nodiscard]] CRepositoryLocationViewBase* createRepositoryViewObject(int list, int entry, CRepositoryBankWatchClient* client) override;
    // A match's entry names it as it is numbered now.
    _RepositoryNodeDescr getVectorEntry(int list, int index) const override;

private:
    int positionOf(const CRepositoryPatchCluster* cluster) const;
    // Every match from `position` on takes its number in the name order,
    // and the bank views that show one of them hear of each row.
    void renumberFrom(int position);
    void addPage();
    void adjustPages();
    std::string titleFormat() const;
    // Forwards a change of list entries to the repository.
    void forward(int list, CRepositoryNode* node, int local, int action, int kind);

    std::multimap<std::string, CRepositoryPatchCluster*> mClustersByName;
    std::vector<CRepositoryPatchCluster*> mMatches;
    std::vector<CRepositoryVirtualBank*> mPages;
    bool mViewsHeld = false;
};
