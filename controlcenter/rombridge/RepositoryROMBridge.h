#pragma once
// The bridge between the patch repository and the device operations: the
// banks of the repository's bank list (the device's RAM and ROM banks
// first, then the user's libraries), their names, single patches, and whole
// 64 KiB ROM bank images (128 patches of 512 bytes; a program without a
// patch is the INIT patch). RepositoryROMBridgeTZN adds the location of the
// connected device.
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/MidiQueue.h"
#include "plugin/repository/RepositoryBankWatchClient.h"

#include <cstdint>

class CRepository;

// The bridge watches the bank it reads as the bank-watch reference's client:
// the repository serves a reference only while it has a client (one without
// is a free reference, which every query answers as empty and the next
// creation takes over), so a watch made without one read every bank as INIT
// patches: the ROM target's patch list showed no name and the backup's
// factory banks were INIT banks. The slots' changes it hears are not used.
class RepositoryROMBridge : protected CRepositoryBankWatchClient {
public:
    RepositoryROMBridge();
    virtual ~RepositoryROMBridge();
    RepositoryROMBridge(const RepositoryROMBridge&) = delete;
    RepositoryROMBridge& operator=(const RepositoryROMBridge&) = delete;

    // Entries of the bank list; true when the list changed since `counter`,
    // which is updated.
    [[nodiscard]] bool getNumBanks(int& count, uint64_t& counter);
    // The name of entry `index`, at most `maxLength` bytes with its
    // terminator (the caller's buffer size); 0 copies the whole name, for a
    // buffer of _RepositoryNodeDescr::kNameSize bytes.
    [[nodiscard]] virtual bool getBankName(int index, uint64_t counter, char* name, int maxLength);
    // 11 bytes: the patch's 10 name characters and a terminator.
    [[nodiscard]] virtual bool getPatchName(int bank, int program, char* name);
    // The 512 patch bytes; false without a watcher or for a bank past the
    // list (as for the three below).
    [[nodiscard]] virtual bool getPatch(int bank, int program, uint8_t* patch);
    // The whole 524-byte single dump.
    [[nodiscard]] virtual bool getRawPatch(int bank, int program, uint8_t* dump);
    // The 65536-byte image of bank `bank`; false without a buffer or a
    // watcher, or for a bank past the list.
    [[nodiscard]] virtual bool makeROMBank(int bank, uint8_t* image);

    CRepository* getRepository() const { return mRepository; }
    int getWatcher() const { return mWatcher; }

protected:
    void entryChanged(int, const char*) override {}

    // The watcher pointed at list entry `bank`; false without a watcher or
    // for a bank the list does not hold.
    [[nodiscard]] bool watch(int bank);

    // Sends program `program` of the watched bank into the scratch queue
    // (the INIT patch when the program holds none, addressed to `program`).
    void fetchPatch(int program, uint8_t* initCopy);

    // The 512 bytes of a program of the bank the watcher points at.
    void readPatch(int program, uint8_t* patch);

    CRepository* mRepository;
    CMidiMemoryQueue mScratch;
    int mWatcher = -1;
};

class RepositoryROMBridgeTZN : public RepositoryROMBridge, public CMidiQueue {
public:
    static constexpr int kURLSize = 512;
    static constexpr int kNameSize = 48;
    static constexpr int kDeviceURLSize = 64;

    ~RepositoryROMBridgeTZN() override = default;

    // A fresh repository with the location at `url` (a device location for
    // "talvo://"), watched from its first bank; `model` goes to the
    // repository's initialisation (negative: no library locations).
    void initialize(const char* url, CMidiQueue* target, int model, const char* name);
    // The device location "talvo://<serial>/<RAM banks>/<ROM banks>/<user
    // bank letters>", cut at 63 characters.
    void initialize(const char* serial, int ramBanks, int romBanks, const char* letters, CMidiQueue* target,
                    int model, const char* name);
    virtual bool idle();
    // The dumps waiting in the repository's queue (the banks an operation
    // wrote, WriteROMBankToRepository) go into its device banks; nothing is
    // sent to the synthesizer.
    void takeWaitingDumps();
    // Where the repository's idle sends its MIDI (the device link).
    void setTarget(CMidiQueue* target) { mTarget = target; }
    // MIDI from the device into the repository.
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int part) override;

    const char* getURL() const { return mURL; }

private:
    char mURL[kURLSize] = {};
    char mName[kNameSize] = {};
    int mModel = -1;
    CMidiQueue* mTarget = nullptr;
};
