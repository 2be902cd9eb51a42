/*
 * Holds a plain pointer to one device bank and answers the client from it. Connect sets the
 * pointer and Disconnect clears it; erasing is refused in either state.
 */
#pragma once
// The window of one bank-watch client onto one device bank.
#include "plugin/repository/RepositoryLocation.h"

class CTalvoBank;

class CTalvoBankView : public CRepositoryLocationViewBase {
public:
    using CRepositoryLocationViewBase::CRepositoryLocationViewBase;

    void Connect(CRepositoryNode* node) override;
    // Only the pointer is dropped; the bank itself lives on.
    void Disconnect() override { mBank = nullptr; }
    int getSliceSize() override;
    bool acceptsData() override;
    bool isPatchValid(int program) override;
    bool canErasePatches() override { return false; }
    int getBankNum() override;
    [[nodiscard]] bool SendPatch(int program, int targetBank, int targetProgram, CMidiQueue* target) override;
    [[nodiscard]] bool ReceivePatch(int program, const unsigned char* dump, unsigned long length) override;
    void updateEntries(CRepositoryBankWatchClient* client) override;
    int getBankType() override { return 2; }
    CRepositoryNode* getShownNode() const override;

    CTalvoBank* getBank() const { return mBank; }

private:
    // Not owned. Null before Connect and after Disconnect, so users of getBank() must check it.
    CTalvoBank* mBank = nullptr;
};
