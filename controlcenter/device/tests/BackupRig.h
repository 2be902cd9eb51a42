#pragma once
// Test setting: a Mirel on the full-stack rig with patterns in its RAM, ROM
// and multi banks, the application's device object connected to it with the
// ROM bank bridge, and its backup and restore of a file.
#include "controlcenter/device/tests/DeviceRig.h"
#include "controlcenter/rombridge/RepositoryROMBridge.h"
#include "framework/io/File.h"

#include <gtest/gtest.h>

#include <string>

namespace ccdevicetest {

inline constexpr size_t kBankImage = 65536;

class BackupRig : public ::testing::Test, public DeviceRig {
protected:
    // A Mirel (4 ROM banks) with RAM bank A, multi bank 4's first half and
    // user ROM bank B holding patterns; RAM bank B's second half erased.
    void SetUp() override
    {
        Describe("DS123456789", kProductMirel);
        SetUserBank(1);
        Plug(true, [&](sim::FlashMemory& f) {
            EXPECT_TRUE(f.Load(2, 0, Pattern(kBank, 1)));
            EXPECT_TRUE(f.Load(3, 0, Pattern(kBank, 2)));
            EXPECT_TRUE(f.Load(5, 0, std::vector<uint8_t>(kBank, 0xFF)));
            EXPECT_TRUE(f.Load(10, 0, Pattern(kBank, 3)));
            EXPECT_TRUE(f.Load(128 + 66, 0, Pattern(kBank, 4)));
            EXPECT_TRUE(f.Load(128 + 67, 0, Pattern(kBank, 5)));
        });
        ASSERT_TRUE(Connect());
        bridge.initialize("DS123456789", 4, 4, "Y", nullptr, -1, "Talvo ZN Mirel (Studio)");
        device->SetROMBridge(&bridge);
    }

    int Backup(const std::string& path)
    {
        Morvex::IO::File file(path.c_str(), Morvex::IO::File::kModeWrite);
        const int result = device->BackupDevice(&file, 4);
        EXPECT_TRUE(file.Close());
        return result;
    }
    int Restore(const std::string& path)
    {
        Morvex::IO::File file(path.c_str(), Morvex::IO::File::kModeRead);
        return device->RestoreDevice(&file, 4, Morvex::IO::File::GetSize(path.c_str()) != 720992);
    }

    RepositoryROMBridgeTZN bridge;
};

// A backup file as BackupDevice writes it, from a device of the given serial
// (720992 bytes with three multi banks): patterns in the RAM banks (seeds 20
// up), the ROM banks (40 up) and the multi banks (60 up), ROM bank C the
// user's, the name "Stage".
inline std::vector<uint8_t> MadeBackupFile(const char* serial, int multiBanks)
{
    std::vector<uint8_t> file(720992 + size_t(multiBanks - 3) * kBankImage, 0);
    std::memcpy(file.data(), serial, std::strlen(serial));
    const size_t ram = 32, rom = ram + 4 * kBankImage, tail = rom + 4 * kBankImage;
    for (int b = 0; b < 4; ++b) {
        const std::vector<uint8_t> bank = Pattern(kBankImage, uint8_t(20 + b));
        std::copy(bank.begin(), bank.end(), file.begin() + long(ram + b * kBankImage));
        const std::vector<uint8_t> romBank = Pattern(kBankImage, uint8_t(40 + b));
        std::copy(romBank.begin(), romBank.end(), file.begin() + long(rom + b * kBankImage));
    }
    uint8_t block[32] = {'F', 'L', 'S', 'H'};
    block[18] = 0x20; // ROM bank C is the user's
    std::copy(block, block + 32, file.begin() + long(tail));
    std::memcpy(file.data() + tail + 32, "Stage", 5);
    for (int k = 0; k < multiBanks; ++k) {
        const std::vector<uint8_t> bank = Pattern(kBankImage, uint8_t(60 + k));
        std::copy(bank.begin(), bank.end(), file.begin() + long(tail + 64 + k * kBankImage));
    }
    return file;
}

} // namespace ccdevicetest
