#pragma once
// A location: a top node of the repository tree that keeps, per list, the
// descriptors of the entries it contributes, and the bank views it made for
// bank-watch clients.
#include "plugin/repository/RepositoryNode.h"

#include <deque>
#include <vector>

// One list entry as callers see it.
struct _RepositoryNodeDescr {
    static constexpr int kNameSize = 1024;
    int32_t action = 0;
    CRepositoryNode* node = nullptr;
    char name[kNameSize] = {};

    void clear() { *this = _RepositoryNodeDescr(); }
};

// One patch slot of a watched bank changed.
class CRepositoryBankWatchClient {
public:
    virtual ~CRepositoryBankWatchClient() = default;
    virtual void entryChanged(int program, const char* name) = 0;
};

// A bank-sized window onto one list entry for one bank-watch client.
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

enum kLocationForkType : int32_t {
    kForkPublicTemplates = 1,
    kForkPersonalTemplates = 2,
    kForkDeviceBanks = 3,
    kForkLibraries = 4,
};

class CRepositoryLocationBase {
public:
    CRepositoryLocationBase() = default;
    virtual ~CRepositoryLocationBase();
    CRepositoryLocationBase(const CRepositoryLocationBase&) = delete;
    CRepositoryLocationBase& operator=(const CRepositoryLocationBase&) = delete;

    virtual CRepositoryLocationViewBase* createRepositoryViewObject(int list, int entry, CRepositoryBankWatchClient* client) = 0;
    // A copy of the descriptor; an index outside the vector gives an empty one.
    virtual _RepositoryNodeDescr getVectorEntry(int list, int index) const;
    virtual CRepositoryLocationViewBase* getRepositoryViewObject(int list, int entry, CRepositoryBankWatchClient* client);
    virtual void updateViewObject(CRepositoryLocationViewBase* view, int list, int entry) = 0;
    virtual void DeleteRepositoryViewObject(CRepositoryLocationViewBase* view);

    void vectorInsertInto(int list, CRepositoryNode* node, int index, int action);
    void vectorUpdateAt(int list, CRepositoryNode* node, int index, int action);
    void vectorRemoveFrom(int list, CRepositoryNode* node, int index);
    void setForkType(kLocationForkType type) { mForkType = type; }
    kLocationForkType getForkType() const { return mForkType; }
    int getVectorSize(int list) const;
    const std::vector<CRepositoryLocationViewBase*>& getViews() const { return mViews; }

private:
    static void describe(_RepositoryNodeDescr& descr, CRepositoryNode* node, int action);

    std::deque<_RepositoryNodeDescr> mEntries[RepositoryLists::kCount];
    std::vector<CRepositoryLocationViewBase*> mViews;
    kLocationForkType mForkType = kForkLibraries;
};

// The node side of a location: records every change of its contribution
// before passing it on to the repository.
class CRepositoryLocation : public CExplorableRepositoryNodeWithMidiQueue, public CRepositoryLocationBase {
public:
    using CExplorableRepositoryNodeWithMidiQueue::CExplorableRepositoryNodeWithMidiQueue;

    // After the change is passed on, a loadable patch that changed lets the
    // location refresh the bank views that show it.
    void insertIntoListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index, int action) override;
    void updateInListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index, int action) override;
    void removeFromListOutCall(int list, CRepositoryNode* from, CRepositoryNode* node, int index) override;
    // Reconnects the view to the node of that entry of this location.
    void updateViewObject(CRepositoryLocationViewBase* view, int list, int entry) override;

protected:
    virtual void loadablePatchChanged(CRepositoryNode* /*node*/) {}

    void recordInsert(int list, CRepositoryNode* node, int localIndex, int action) override;
    void recordUpdate(int list, CRepositoryNode* node, int localIndex, int action) override;
    void recordRemove(int list, CRepositoryNode* node, int localIndex) override;
};
