#pragma once
// A patch slot: the leaf of the repository tree. Keeps one single dump,
// derives its name and a content hash from it, raises old dumps to the
// current patch level, enters and leaves the lists as its content changes,
// tests itself against every search, and sends itself to a MIDI target.
#include "plugin/repository/ExplorableRepositoryNodeWithMidiQueue.h"

#include <cstdint>
#include <vector>

class CRepositorySearchInterface;

struct RepositoryListMembership {
    CRepositorySearchInterface* search = nullptr;
    bool matched = false; // the patch is an entry of that search's list 5
};

class CSinglePatchNode : public CExplorableRepositoryNodeWithMidiQueue {
public:
    CSinglePatchNode();
    ~CSinglePatchNode() override;

    // Marks the slot changed by the change open on this thread
    // (BankChange.h); a library save lands each change whole.
    void setNeedSaving() override;
    // A slot of a device bank is saved with its bank: its changes go too.
    [[nodiscard]] bool SaveIfNeeded() override;
    // The changes that marked the slot since it was last saved, in order.
    const std::vector<uint64_t>& changes() const { return mChanges; }
    // Marks made before the library was read again, carried over.
    void setChanges(std::vector<uint64_t> changes) { mChanges = std::move(changes); }
    // Saved (or its change refused): neither marked nor changed.
    void markSaved()
    {
        clearNeedSaving();
        mChanges.clear();
    }
    std::string getKeyName() const override;
    // The name with every control character (CR, LF, ...) shown as a blank:
    // a row's drag text is one line, and the path it makes finds the patch.
    std::string getRowName() const override;
    // The key name, and the program and name as a table shows them ("/" kept).
    std::vector<std::string> getPathNames() const override;
    int getKeyIndex() const override { return mProgram; }
    int getBankNum() const override;
    void performSearch(CRepositorySearchInterface* search) override;
    void prepareDestruction() override;

    // The only way content enters a slot; no dump (or length 0) empties it.
    // Cable 2 marks the content for transmission to the synthesizer.
    void SendMidiEvent(const unsigned char* dump, unsigned long length, long time, int cable) override;
    virtual void setName(const std::string& name) { mName = name; }
    virtual void releaseLocalCopy();

    void UnInitialize();
    // Replaces the stored dump (at least 259 bytes; shorter ones are refused).
    [[nodiscard]] bool copyPatchDataFrom(const unsigned char* dump, unsigned long length);
    void calcHash();
    void doUpdateLists();
    void doInitialize();
    [[nodiscard]] bool checkAgainstCRC(int crc);
    // Both hold the same sound: dumps of one length, equal in every byte
    // but where they are addressed to (device, bank, program, the display
    // hint) and the checksums, which follow from the address.
    bool holdsSameSound(const CSinglePatchNode& other) const;
    // The same for two dumps (two of length 0, no dump at all, are the same).
    static bool SameSound(const unsigned char* a, int aLength, const unsigned char* b, int bLength);
    void rename(const std::string& name);
    void sendToTargetQueue(CMidiQueue* target, int bank, int program, int cable, bool upgrade, bool asProgramChange,
                           bool withDisplayHint);

    int getLocation() const { return mLength > 8 ? mData[8] : -1; }
    bool isInitialized() const { return mInitialized; }
    bool needSyncToDevice() const { return mNeedSyncToDevice; }
    bool IsNotInDevice() const { return mNeedSyncToDevice; }
    void setNeedSyncToDevice(bool flag) { mNeedSyncToDevice = flag; }
    const unsigned char* getMemory() const { return mData; }
    int getSize() const { return mLength; }
    uint32_t getHash() const { return mHash; }
    void setKey(int program) { mProgram = program; }
    bool hasData() const { return mData && mLength > 0; }
    const std::vector<RepositoryListMembership>& getSearchMemberships() const { return mSearchMemberships; }

    static constexpr int kMinDumpLength = 259; // up to the end of the name

protected:
    // "%03d name" with the slot's program, the name alone without one.
    std::string shownName() const;
    // Leaves list 5 of every search it matched, keeping the records.
    void leaveSearchLists();
    // Clears the content fields; the dump itself is the caller's business.
    void forgetContent();
    // Takes the name from dump bytes 249-258.
    void nameFromDump();

    std::vector<RepositoryListMembership> mSearchMemberships;
    int32_t mProgram = -1;
    const unsigned char* mData = nullptr; // mStorage, or a dump shown by a proxy
    int32_t mLength = 0;
    bool mInitialized = false;
    bool mNeedSyncToDevice = false;
    uint32_t mHash = 0;
    std::vector<unsigned char> mStorage;
    std::vector<uint64_t> mChanges;
};

// The keep marks of a bank's slots, for the banks that rewrite themselves
// (sorting): clear them all, then empty every slot no patch landed in.
void ClearKeepMarks(CRepositoryNode& bank);
bool EmptyUnmarkedSlots(CRepositoryNode& bank);
