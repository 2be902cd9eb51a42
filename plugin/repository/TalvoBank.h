#pragma once
// One bank of the connected synthesizer: 128 patch slots, filled from the
// bank's cache file or from the firmware package's flash images, verified
// against the synthesizer's CRCs and completed by the synchronisation.
#include "plugin/repository/RepositoryNode.h"
#include "plugin/repository/ExplorableRepositoryNodeWithMidiQueue.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

class CSinglePatchNode;

class CTalvoBank : public CExplorableRepositoryNodeWithMidiQueue {
public:
    static constexpr int kSlots = 128;
    static constexpr int kImageSize = 32768;
    static constexpr int kRecordSize = 512;

    // An empty cache folder name (a device without a usable serial) means
    // the bank keeps no cache.
    CTalvoBank(const std::string& name, const std::string& cacheFolder, int bankNum, bool acceptsData, int sliceSize);
    ~CTalvoBank() override;

    // Writes the cache when the content was verified, then the teardown.
    void prepareDestruction() override;
    void setNeedSaving() override { mNeedsSaving = true; }
    [[nodiscard]] bool SaveIfNeeded() override;
    int getBankNum() const override { return mBankNum; }
    bool isDeviceBank() const override { return true; }
    int explore() override;
    void prepareForDeleteUninitializedPatches() override;
    [[nodiscard]] bool DeleteUninitializedPatches() override;
    // CRC replies and single dumps for this bank.
    void SendMidiEvent(const unsigned char* dump, unsigned long length, long time, int cable) override;

    // The two flash images of a ROM bank (kImageSize bytes each, not owned).
    void SetFirmwarePackBanks(const uint8_t* imageA, const uint8_t* imageB);
    void SetUserBankFlag(bool userFlashBank, bool syncRequested);
    bool needsCRC() const { return mAcceptsData && mNeedCRC; }
    void setNeedCRC(bool flag) { mNeedCRC = flag && mAcceptsData; }

    // The next slot the synchronisation must handle: a slot to transmit
    // anywhere in the bank wins; otherwise the first slot that is not
    // initialized (and the one after it as next). False when the bank is in
    // step.
    [[nodiscard]] bool getUnsyncedLocation(int& bank, int& program, CSinglePatchNode*& slot, int& nextBank, int& nextProgram);
    int getNumItemsToSync() const;
    int getNumItemsToRequest() const;

    CSinglePatchNode* getSlot(int program);
    const std::string& getCachePath() const { return mCachePath; }
    // An earlier version's record of the programs still to be sent, beside
    // the cache (the cache carries its record itself now, BankCacheImage.h).
    std::string getUnsentPath() const { return mCachePath + ".unsent"; }

private:
    [[nodiscard]] bool loadCache();
    void loadFirmwareImages();
    // What the bank holds after exploring: the base its close compares with.
    void noteStart();
    void writeCache();
    // The slot's dump as the cache holds it (empty: none).
    std::vector<uint8_t> slotDump(int program);

    bool mNeedCRC;
    int mBankNum;
    std::string mCachePath;
    const uint8_t* mFirmwareImageA = nullptr;
    const uint8_t* mFirmwareImageB = nullptr;
    bool mUserFlashBank = false;
    bool mSyncRequested = false;
    // Slots stored and not yet sent when the bank was last closed: the
    // synthesizer still holds what they replace, so its CRC reply does not
    // take them back; they go out to it instead.
    std::bitset<kSlots> mUnsentAtClose;
    // The cache as this bank read it (each program's dump fingerprint and
    // its record), and the slots as they stood after exploring: a close
    // writes what changed here onto the cache as it is then, and keeps what
    // another instance wrote meanwhile where nothing changed here.
    std::array<uint64_t, kSlots> mReadDumps{};
    std::bitset<kSlots> mReadUnsent;
    std::array<uint64_t, kSlots> mStartDumps{};
    std::bitset<kSlots> mStartUnsent;
};
