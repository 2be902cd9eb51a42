/*
 * Builds firmware packages from the inside out as byte strings: bank contents are generated,
 * stored raw or as records, wrapped as chunks of a product image, and the image becomes an entry
 * of a package. The product image builder hands each chunk to its writer at once. The package
 * builder only collects entries and damage, and lays them out in Bytes(), because the directory
 * stands before the data and needs every name first. The two ready-made packages at the end go
 * through the same builders.
 */
#include "device/firmware/testing/FirmwarePackageBuilder.h"

#include "framework/iff/testing/ChunkImageWriter.h"

#include <cstdio>
#include <png.h>

namespace talvo::test {

using Morvex::IO::test::ChunkImageWriter;

std::string PatternBank(uint8_t seed) {
    std::string bank(kBankSize, '\0');
    // Since 31 is odd, two different seeds give different bytes at every position. The i >> 8 term
    // keeps the 256-byte pages from being equal: with seed 1, byte 0 is 31 and byte 256 is 32.
    for (size_t i = 0; i < kBankSize; ++i)
        bank[i] = char(seed * 31 + i * 7 + (i >> 8));
    return bank;
}

std::string FirmwareHeaderBank(uint32_t build, std::string_view version) {
    std::string bank = PatternBank(0x5A);
    // The build number is split into a high byte and seven low bits: 389 becomes 3 and 5, as 3 *
    // 128 + 5 = 389. Builds above 32767 do not fit.
    bank[9] = char((build >> 7) & 0xFF);
    bank[10] = char(build & 0x7F);
    // Replaces as many bytes as it inserts, so the bank keeps its 32768 bytes. The reader accepts
    // the closing zero no later than byte 88, which allows 42 characters.
    bank.replace(46, version.size(), version);
    bank[46 + version.size()] = '\0';
    return bank;
}

std::string Frame(uint8_t fill, size_t size) { return std::string(size, char(fill)); }

std::string EncodeBank(std::string_view bank, BankForm form) {
    if (form == BankForm::Raw)
        return std::string(bank);
    std::string out;
    out.reserve(35842);
    // Record 2 carries bank bytes 64 to 95. The bank must hold all 32768 bytes: a shorter one
    // gives short records, or makes substr throw once a record starts past its end.
    for (size_t record = 0; record < 1024; ++record) {
        out += "\x01\x02\x03";
        out += bank.substr(record * 32, 32);
    }
    if (form == BankForm::RecordsWithTail)
        out += "\xEE\xEE";
    return out;
}

std::string ProductImageBuilder::BankId(char letter, int number) {
    char id[8];
    // The remainder keeps the number to three digits, so 1000 would come out as "000"; 300 stays
    // "300", which the tests use for a bank number out of range.
    std::snprintf(id, sizeof id, "%c%03d", letter, number % 1000);
    return id;
}

ProductImageBuilder& ProductImageBuilder::AddBank(char letter, int number, std::string_view bank,
                                                  BankForm form) {
    return AddChunk(BankId(letter, number), EncodeBank(bank, form));
}

ProductImageBuilder& ProductImageBuilder::AddChunk(std::string_view id, std::string_view data) {
    mWriter.Add(id, data);
    return *this;
}

ProductImageBuilder& ProductImageBuilder::AddRaw(std::string_view bytes) {
    mWriter.AddRaw(bytes);
    return *this;
}

FirmwarePackageBuilder& FirmwarePackageBuilder::AddEntry(std::string_view name,
                                                         std::string_view data) {
    mEntries.push_back({std::string(name), std::string(data)});
    return *this;
}

FirmwarePackageBuilder& FirmwarePackageBuilder::AddUnnamedChunk(std::string_view data) {
    mUnnamed.emplace_back(data);
    return *this;
}

FirmwarePackageBuilder& FirmwarePackageBuilder::DeclareCount(uint8_t count) {
    mDeclaredCount = count;
    return *this;
}

FirmwarePackageBuilder& FirmwarePackageBuilder::ReplaceDirectory(std::string_view data) {
    // A flag of its own, because an empty replacement is a valid request and must not fall back to
    // the generated directory.
    mHasDirectory = true;
    mDirectory = data;
    return *this;
}

FirmwarePackageBuilder& FirmwarePackageBuilder::AppendRaw(std::string_view bytes) {
    mTail += bytes;
    return *this;
}

std::string FirmwarePackageBuilder::Bytes() const {
    std::string directory = mDirectory;
    if (!mHasDirectory) {
        // The count is a single byte, so 256 entries would be written as 0. A declared 0 counts as
        // declared, as only -1 means unset.
        directory = char(mDeclaredCount >= 0 ? mDeclaredCount : int(mEntries.size()));
        for (const Entry& entry : mEntries) {
            directory += entry.name;
            directory += '\0';
        }
    }
    ChunkImageWriter writer("FWPACK01");
    writer.Add("DIR ", directory);
    for (const Entry& entry : mEntries)
        writer.Add("DATA", entry.data);
    // These chunks carry the same id as real entries, so only the count gives them away.
    for (const std::string& data : mUnnamed)
        writer.Add("DATA", data);
    writer.AddRaw(mTail);
    return writer.Bytes();
}

std::string TypicalPackage::Logo() {
    const uint8_t pixels[2 * 2 * 4] = {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF,
                                       0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 2;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call has no buffer and only reports the size needed; the second one writes. Either
    // failure returns an empty string.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr))
        return {};
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr))
        return {};
    out.resize(size);
    return out;
}

std::string TypicalPackage::Bytes() {
    ProductImageBuilder zn, mirel, zn2;
    // The three images together use all three bank forms. F000 and P000 both mean bank 128, so the
    // header is found under either letter.
    zn.AddBank('S', 0, PatternBank(1))
        .AddBank('S', 1, PatternBank(2), BankForm::Records)
        .AddBank('F', 0, FirmwareHeaderBank(kBuild[0], kVersion[0]), BankForm::RecordsWithTail);
    mirel.AddBank('S', 0, PatternBank(3)).AddBank('P', 0, FirmwareHeaderBank(kBuild[1], kVersion[1]));
    zn2.AddBank('S', 0, PatternBank(4)).AddBank('F', 0, FirmwareHeaderBank(kBuild[2], kVersion[2]));
    return FirmwarePackageBuilder()
        .AddEntry("tzn.bin", zn.Bytes())
        .AddEntry("tzn_mirel.bin", mirel.Bytes())
        .AddEntry("tzn2.bin", zn2.Bytes())
        .AddEntry("lcd_update_00.bin", Frame(0x10))
        .AddEntry("lcd_update_01.bin", Frame(0x11))
        .AddEntry("lcd_update_02.bin", Frame(0x12))
        .AddEntry("lcd_connected.bin", Frame(0x20))
        .AddEntry("Welcome.htm", kWelcome)
        .AddEntry("logo.png", Logo())
        .Bytes();
}

std::string ReleasePackage::ReleaseBank(int product, int bank) {
    if (bank == 128)
        return FirmwareHeaderBank(kBuild[product], kVersion[product]);
    // Within a product every bank gets its own seed, as 3 is odd, and the same bank differs
    // between products. Product 1, bank 130 gives 64 + 390 + 1 = 455, cut to 199.
    return PatternBank(uint8_t(product * 64 + bank * 3 + 1));
}

std::string ReleasePackage::Bytes(int osBanks, int romBanks, int furtherBanks) {
    static const char* const kNames[3] = {"tzn.bin", "tzn_mirel.bin", "tzn_2.bin"};
    FirmwarePackageBuilder package;
    for (int product = 0; product < 3; ++product) {
        ProductImageBuilder image;
        // More than 64 of these would run into P064, which is the same bank 192 as F064.
        for (int n = 0; n < osBanks; ++n)
            image.AddBank('F', n, ReleaseBank(product, 128 + n), BankForm::Records);
        for (int n = 64; n < 64 + romBanks; ++n)
            image.AddBank('P', n, ReleaseBank(product, 128 + n), BankForm::Records);
        for (int n = kFurtherBanks[0]; n <= kFurtherBanks[1] && n < kFurtherBanks[0] + furtherBanks; ++n)
            image.AddBank('F', n, ReleaseBank(product, 128 + n), BankForm::Records);
        // Chunk numbers 128 and 129 stand for static RAM banks 0 and 1, hence the subtraction.
        for (int n : {128, 129})
            image.AddBank('S', n, ReleaseBank(product, n - 128), BankForm::Records);
        package.AddEntry(kNames[product], image.Bytes());
    }
    for (const char* task : {"update", "connected", "backup", "restore", "flashrom"})
        for (int n = 0; n < 2; ++n) {
            char name[64];
            // The tasks start with different letters and have two frames each, so every fill byte
            // differs: "backup" gets 0x32 and 0x33, "connected" 0x34 and 0x35.
            std::snprintf(name, sizeof name, "lcd_%s_%03d.bmp", task, n);
            package.AddEntry(name, Frame(uint8_t(0x30 + n + 2 * (task[0] - 'a'))));
        }
    return package.Bytes();
}

} // namespace talvo::test
