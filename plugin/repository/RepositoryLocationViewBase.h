#pragma once
// A bank-sized window onto one list entry for one bank-watch client.
#include "plugin/repository/RepositoryBankWatchClient.h"

class CMidiQueue;
class CRepositoryNode;

class CRepositoryLocationViewBase {
public:
    CRepositoryLocationViewBase(int list, int entry, CRepositoryBankWatchClient* client)
        : mList(list), mEntry(entry), mClient(client) {}
    virtual ~CRepositoryLocationViewBase() = default;
    virtual void Connect(CRepositoryNode* node) = 0;
    virtual void Disconnect() = 0;
    virtual int getSliceSize() = 0;
    virtual bool acceptsData() { return false; }
    virtual bool isPatchValid(int /*program*/) { return false; }
    virtual bool canErasePatches() { return false; }
    virtual int getBankNum() { return 1; }
    virtual bool SendPatch(int program, int targetBank, int targetProgram, CMidiQueue* target) = 0;
    virtual bool ReceivePatch(int program, const unsigned char* dump, unsigned long length) = 0;
    virtual void updateEntries(CRepositoryBankWatchClient* client) = 0;
    virtual int getBankType() { return 0; }

    int mList;
    int mEntry;
    CRepositoryBankWatchClient* mClient;

protected:
    // A copy of the dump, readdressed to (bank, program), into the bank's
    // MIDI input on cable 2 (marked for transmission).
    static void StoreInto(CMidiQueue* bank, int bankNum, int program, const unsigned char* dump, unsigned long length);
    // Every child of the bank to the client, in key order.
    static void ReportSlots(CRepositoryNode* bank, CRepositoryBankWatchClient* client);
};
