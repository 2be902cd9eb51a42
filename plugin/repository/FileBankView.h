/*
 * Shows one library node as a single bank, always numbered 1, through the view interface of the
 * base class. Connect sets the node that the other calls work on, and Disconnect drops it.
 */
#pragma once
// The bank-sized view of a library for one bank-watch client.
#include "plugin/repository/RepositoryLocation.h"

class CFileBankView : public CRepositoryLocationViewBase {
public:
    using CRepositoryLocationViewBase::CRepositoryLocationViewBase;

    void Connect(CRepositoryNode* node) override;
    void Disconnect() override;
    int getSliceSize() override;
    bool acceptsData() override;
    bool isPatchValid(int program) override;
    bool canErasePatches() override;
    int getBankNum() override { return 1; }
    [[nodiscard]] bool SendPatch(int program, int targetBank, int targetProgram, CMidiQueue* target) override;
    [[nodiscard]] bool ReceivePatch(int program, const unsigned char* dump, unsigned long length) override;
    void updateEntries(CRepositoryBankWatchClient* client) override;
    int getBankType() override { return 1; }
    CRepositoryNode* getShownNode() const override;

    CExplorableRepositoryNodeWithMidiQueue* getNode() const { return mNode; }

private:
    // Not owned. Null before Connect, after Disconnect and when the connected node is of another
    // type.
    CExplorableRepositoryNodeWithMidiQueue* mNode = nullptr;
};
