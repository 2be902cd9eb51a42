#pragma once
// The firmware package reader. "firmware.bin" is a chunk image: a directory
// chunk naming the entries, then one chunk per entry. Entries are the flash
// images of the three products (each itself a chunk image of 32768-byte
// banks), display frames shown on the synthesizer during an update, and
// documents copied to the shared folder.
//
// The package is outside input (the installer and the application install
// from files the user picks): every walk is bounded by its chunk, damaged
// packages are refused with a logged error, and no entry name can steer a
// write outside the shared folder.
#include "device/firmware/BankRecords.h"
#include "framework/text/FixedString.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TalvoFirmwarePack {
public:
    static constexpr uint32_t kBankSize = firmware::kBankBytes;
    static constexpr uint32_t kFrameSize = 640;
    static constexpr int kNumVersionSlots = 10;

    TalvoFirmwarePack();
    virtual ~TalvoFirmwarePack();
    TalvoFirmwarePack(const TalvoFirmwarePack&) = delete;
    TalvoFirmwarePack& operator=(const TalvoFirmwarePack&) = delete;

    // Reads and splits the package at the path (a path of the framework's
    // file layer, special-folder keys allowed). True when it was read and
    // every product image in it could be split. What a failed load stored
    // stays until the next Load or Release.
    [[nodiscard]] bool Load(const char* path);

    // Splits one product image into banks. The header is not used.
    [[nodiscard]] bool LoadZNOSChunk(int product, const uint8_t* header, const uint8_t* data, uint32_t length);

    uint32_t GetNumBanksForProduct(int product) const;
    // The bank's 32768 bytes, or null.
    const uint8_t* GetBuffer(int product, int bank) const;
    // Byte 9 of bank 128 * 128 + byte 10; 0 without bank 128.
    uint32_t GetFirmwareBuildForProduct(int product) const;
    // The version text of bank 128 (byte 46 on, zero-ended by byte 88), else
    // "firmware without versionstring". Rewrites the product's version slot;
    // the product must be 0 to 9.
    const char* GetFirmwareForProduct(int product);
    // The next frame of a frame list (frames 0, 1, ..., n - 1, 0, ...), or
    // null when the package holds no such list. The counter is the caller's.
    const uint8_t* GetScreen(const char* listName, uint64_t& counter) const;

    // Frees the package and the unpacked banks and empties the maps; the
    // version texts stay.
    void Release();

private:
    using Bank = const uint8_t*;

    [[nodiscard]] bool ReadPackage(const char* path);
    [[nodiscard]] bool ReadEntry(const std::string& name, const uint8_t* data, uint32_t length);
    void AddFrame(const std::string& name, const uint8_t* data, uint32_t length);
    void WriteDocument(const std::string& name, const uint8_t* data, uint32_t length);

    std::vector<uint8_t> mPackage;
    Morvex::Char::FixedString<64> mVersion[kNumVersionSlots];
    std::map<int, std::map<int, Bank>> mImages;
    std::map<std::string, std::vector<Bank>> mFrames;
    std::vector<std::unique_ptr<uint8_t[]>> mOwnedBanks;
};
