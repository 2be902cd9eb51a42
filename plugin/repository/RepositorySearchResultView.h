/*
 * Gives a client read access to search matches: received data and erasing are refused, while a
 * shown patch can still be sent to a queue. Connect chooses the page the rows refer to, and
 * Disconnect drops it.
 */
#pragma once
// The window of one bank-watch client onto one page of the search result.
#include "plugin/repository/RepositoryLocation.h"

class CRepositorySearchResult;
class CRepositoryVirtualBank;

class CRepositorySearchResultView : public CRepositoryLocationViewBase {
public:
    CRepositorySearchResultView(CRepositorySearchResult* owner, int list, int entry, CRepositoryBankWatchClient* client)
        : CRepositoryLocationViewBase(list, entry, client), mOwner(owner)
    {
    }

    void Connect(CRepositoryNode* node) override;
    void Disconnect() override;
    // Has to equal CRepositorySearchResult::kPageSize, which the row arithmetic uses; that class
    // is only declared here.
    int getSliceSize() override { return 128; }
    bool acceptsData() override { return false; }
    bool isPatchValid(int program) override;
    bool canErasePatches() override { return false; }
    int getBankNum() override { return 1; }
    [[nodiscard]] bool SendPatch(int program, int targetBank, int targetProgram, CMidiQueue* target) override;
    [[nodiscard]] bool ReceivePatch(int, const unsigned char*, unsigned long) override { return false; }
    void updateEntries(CRepositoryBankWatchClient* client) override;
    int getBankType() override { return 4; }
    CRepositoryNode* getShownNode() const override;

    CRepositoryVirtualBank* getPage() const { return mPage; }

private:
    CRepositorySearchResult* mOwner;
    // Null until Connect is given a page; the page belongs to the result's tree.
    CRepositoryVirtualBank* mPage = nullptr;
};
