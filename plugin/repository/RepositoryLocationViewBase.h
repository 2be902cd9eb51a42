#pragma once
// A bank-sized window onto one list entry for one bank-watch client. The
// location that made it binds it to the entry's node and remembers the
// entry's path: when that node leaves the list (a folder re-read, a library
// replaced) the view lets go of it, and a node entering the list under the
// same path takes its place.
#include "plugin/repository/RepositoryBankWatchClient.h"

#include <string>

class CMidiQueue;
class CRepositoryNode;

class CRepositoryLocationViewBase {
public:
    CRepositoryLocationViewBase(int list, int entry, CRepositoryBankWatchClient* client)
        : mList(list), mEntry(entry), mClient(client) {}
    virtual ~CRepositoryLocationViewBase() = default;
    // Shows the node (none: nothing), keeping the client.
    virtual void Connect(CRepositoryNode* node) = 0;
    // Shows nothing and forgets the client.
    virtual void Disconnect() = 0;
    // The node shown; none while disconnected.
    virtual CRepositoryNode* getShownNode() const = 0;
    virtual int getSliceSize() = 0;
    virtual bool acceptsData() { return false; }
    virtual bool isPatchValid(int /*program*/) { return false; }
    virtual bool canErasePatches() { return false; }
    virtual int getBankNum() { return 1; }
    [[nodiscard]] virtual bool SendPatch(int program, int targetBank, int targetProgram, CMidiQueue* target) = 0;
    [[nodiscard]] virtual bool ReceivePatch(int program, const unsigned char* dump, unsigned long length) = 0;
    virtual void updateEntries(CRepositoryBankWatchClient* client) = 0;
    virtual int getBankType() { return 0; }

    int mList;
    int mEntry;
    CRepositoryBankWatchClient* mClient;
    std::string mShownPath; // the key path of the entry the view was bound to

protected:
    // A copy of the dump, readdressed to (bank, program), into the bank's
    // MIDI input on cable 2 (marked for transmission).
    static void StoreInto(CMidiQueue* bank, int bankNum, int program, const unsigned char* dump, unsigned long length);
    // Every child of the bank to the client, in key order.
    static void ReportSlots(CRepositoryNode* bank, CRepositoryBankWatchClient* client);
};
