/*
 * Maps the 128 rows of a connected page to matches of the search result: row 5 of page 2 is match
 * 261. Without a page the calls report failure or do nothing.
 */
#include "plugin/repository/RepositorySearchResultView.h"

#include "plugin/repository/RepositorySearchResult.h"
#include "plugin/repository/RepositoryVirtualFolder.h"
#include "plugin/repository/SinglePatchNode.h"

// A node that is not a page of this kind leaves mPage null, the same state as after Disconnect.
void CRepositorySearchResultView::Connect(CRepositoryNode* node) { mPage = dynamic_cast<CRepositoryVirtualBank*>(node); }

CRepositoryNode* CRepositorySearchResultView::getShownNode() const { return mPage; }

void CRepositorySearchResultView::Disconnect()
{
    mPage = nullptr;
    // renumberFrom skips a view without a client, so no row changes are sent after this.
    mClient = nullptr;
}

bool CRepositorySearchResultView::isPatchValid(int program)
{
    return mPage && mOwner && program >= 0 && program < CRepositorySearchResult::kPageSize &&
           mPage->getPage() * CRepositorySearchResult::kPageSize + program < mOwner->getNumMatches();
}

bool CRepositorySearchResultView::SendPatch(int program, int targetBank, int targetProgram, CMidiQueue* target)
{
    auto* patch = mPage ? dynamic_cast<CSinglePatchNode*>(mPage->getChildWithKeyIndex(program)) : nullptr;
    if (!patch)
        return false;
    patch->sendToTargetQueue(target, targetBank, targetProgram, 2, false, false, false);
    return true;
}

void CRepositorySearchResultView::updateEntries(CRepositoryBankWatchClient* client)
{
    if (!client || !mPage || !mOwner)
        return;
    // All rows are sent, those past the last match as empty names, so nothing from an earlier
    // filter stays visible.
    for (int i = 0; i < CRepositorySearchResult::kPageSize; ++i) {
        CRepositoryNode* match = mOwner->getListEntry(mPage->getPage() * CRepositorySearchResult::kPageSize + i);
        client->entryChanged(i, match ? match->getRowName().c_str() : "");
    }
}
