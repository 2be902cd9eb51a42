// The simulated flash loaded from a product image of a firmware package, as
// tests of the updaters set up a device that already carries a firmware.
#include "device/firmware/TalvoFirmwarePack.h"
#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "sim/talvo/FlashMemory.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace sim;
using namespace talvo::test;

namespace {

TEST(FlashImage, BanksOfAProductImageLandInTheirBanks)
{
    ProductImageBuilder image;
    image.AddBank('S', 2, PatternBank(1))
        .AddBank('F', 0, FirmwareHeaderBank(389, "ZNOS 1.0.5"), BankForm::Records)
        .AddBank('P', 65, PatternBank(2), BankForm::RecordsWithTail);
    TalvoFirmwarePack pack;
    const std::string& bytes = image.Bytes();
    ASSERT_TRUE(pack.LoadZNOSChunk(0, nullptr, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())));

    FlashMemory flash;
    EXPECT_EQ(flash.LoadBanks([&](int bank) { return pack.GetBuffer(0, bank); }), 3);
    for (int bank : {2, 128, 193}) {
        SCOPED_TRACE(bank);
        EXPECT_EQ(std::memcmp(flash.Bank(bank).data(), pack.GetBuffer(0, bank), FlashMemory::kBankSize), 0);
        EXPECT_EQ(flash.Crc(bank), BankCrc({pack.GetBuffer(0, bank), FlashMemory::kBankSize}));
    }
    EXPECT_EQ(flash.Bank(129)[0], 0xFF); // banks the image does not hold stay erased
    EXPECT_EQ(flash.Bank(128)[9] * 128 + flash.Bank(128)[10], 389);
}

} // namespace
