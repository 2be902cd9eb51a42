#pragma once
// One bank of the connected synthesizer: 128 patch slots, filled from the
// bank's cache file or from the firmware package's flash images, verified
// against the synthesizer's CRCs and completed by the synchronisation.
#include "plugin/repository/RepositoryNode.h"
#include "plugin/repository/ExplorableRepositoryNodeWithMidiQueue.h"

#include <bitset>
#include <cstdint>
#include <string>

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
    bool SaveIfNeeded() override;
    int getBankNum() const override { return mBankNum; }
    bool isDeviceBank() const override { return true; }
    int explore() override;
    void prepareForDeleteUninitializedPatches() override;
    bool DeleteUninitializedPatches() override;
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
    bool getUnsyncedLocation(int& bank, int& program, CSinglePatchNode*& slot, int& nextBank, int& nextProgram);
    int getNumItemsToSync() const;
    int getNumItemsToRequest() const;

    CSinglePatchNode* getSlot(int program);
    const std::string& getCachePath() const { return mCachePath; }
    // Beside the cache: the programs still to be sent to the synthesizer
    // when the bank was closed.
    std::string getUnsentPath() const { return mCachePath + ".unsent"; }

private:
    bool loadCache();
    void loadFirmwareImages();
    void writeCache();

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
};
