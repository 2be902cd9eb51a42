#pragma once
// Test support: builds firmware packages ("firmware.bin") and the product
// images inside them, good and damaged, for every test that installs or reads
// firmware.
//
//   ProductImageBuilder image;
//   image.AddBank('S', 0, PatternBank(1))
//        .AddBank('F', 0, FirmwareHeaderBank(389, "1.2.3"), BankForm::Records)
//        .AddBank('P', 1, PatternBank(2), BankForm::RecordsWithTail);
//   FirmwarePackageBuilder package;
//   package.AddEntry("tzn.bin", image.Bytes())
//          .AddEntry("lcd_update_00.bin", Frame(0x11))
//          .AddEntry("Welcome.htm", "<html></html>");
//   root.WriteFile(path, package.Bytes());
#include "framework/iff/testing/ChunkImageWriter.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::test {

constexpr size_t kBankSize = 32768;
constexpr size_t kFrameSize = 640;

// How a bank is stored in a product image.
enum class BankForm {
    Raw,             // the 32768 bytes as they are (chunk of 32768 bytes)
    Records,         // 1024 records of 3 skipped bytes + 32 bank bytes (35840)
    RecordsWithTail, // the same with two more bytes at the end (35842)
};

// A bank whose bytes follow from the seed, so that two seeds differ everywhere
// a test looks.
std::string PatternBank(uint8_t seed);
// A bank 128 carrying a firmware header: bytes 9 and 10 give the build number
// (byte 9 * 128 + byte 10), the version text starts at byte 46 (zero-ended).
std::string FirmwareHeaderBank(uint32_t build, std::string_view version);
// A display frame of the given size filled with one byte.
std::string Frame(uint8_t fill, size_t size = kFrameSize);
// The bank in the stored form (chunk data).
std::string EncodeBank(std::string_view bank, BankForm form);

// A product image: an 8-byte header, then one chunk per bank.
class ProductImageBuilder {
public:
    // A bank chunk named letter + three digits ('S', 0 -> "S000").
    ProductImageBuilder& AddBank(char letter, int number, std::string_view bank,
                                 BankForm form = BankForm::Raw);
    // Any chunk, for damaged images and chunks of other lengths.
    ProductImageBuilder& AddChunk(std::string_view id, std::string_view data);
    // Bytes appended as they are (a cut chunk, stray bytes).
    ProductImageBuilder& AddRaw(std::string_view bytes);

    const std::string& Bytes() const { return mWriter.Bytes(); }

    static std::string BankId(char letter, int number);

private:
    Morvex::IO::test::ChunkImageWriter mWriter{"ZNOSIMG"};
};

// A firmware package: an 8-byte header, a directory chunk naming the entries,
// then one chunk per entry in order.
class FirmwarePackageBuilder {
public:
    FirmwarePackageBuilder& AddEntry(std::string_view name, std::string_view data);

    // Damage: a chunk that no directory name accounts for.
    FirmwarePackageBuilder& AddUnnamedChunk(std::string_view data);
    // Damage: the directory's count byte says this instead of the number of
    // names.
    FirmwarePackageBuilder& DeclareCount(uint8_t count);
    // Damage: the directory chunk's data is exactly these bytes.
    FirmwarePackageBuilder& ReplaceDirectory(std::string_view data);
    // Damage: bytes appended after the last chunk.
    FirmwarePackageBuilder& AppendRaw(std::string_view bytes);

    std::string Bytes() const;

private:
    struct Entry {
        std::string name;
        std::string data;
    };
    std::vector<Entry> mEntries;
    std::vector<std::string> mUnnamed;
    int mDeclaredCount = -1;
    bool mHasDirectory = false;
    std::string mDirectory;
    std::string mTail;
};

// A package as a release would carry it, with known contents:
//   "tzn.bin" (product 0): S000, S001, F000 (header, build 389, "ZNOS 1.0.5"),
//   "tzn_mirel.bin" (product 1): S000, P000 (header, build 130, "Mirel 2.0"),
//   "tzn2.bin" (product 2): S000, F000 (header, build 1000, "ZN2 3.1"),
//   three "update" frames, one "connected" frame, "Welcome.htm", "logo.png".
struct TypicalPackage {
    static constexpr uint32_t kBuild[3] = {389, 130, 1000};
    static constexpr const char* kVersion[3] = {"ZNOS 1.0.5", "Mirel 2.0", "ZN2 3.1"};
    static constexpr const char* kWelcome = "<html>Welcome</html>";
    // A real 2x2 PNG picture.
    static std::string Logo();
    static std::string Bytes();
};

// A package as a release carries it, which both firmware readers take:
// "tzn.bin", "tzn_mirel.bin" and "tzn_2.bin", every bank in the record form:
// the operating system's banks from F000 (bank 128; F000 holds the header),
// ROM banks P064 up (banks 192 on), further banks F116-F124 (244-252), the
// static RAM banks S128 and S129; display pictures "lcd_<task>_<nnn>.bmp"
// for update, connected, backup, restore and flashrom. Bank contents follow
// from the product and the bank number (`ReleaseBank`).
struct ReleasePackage {
    static constexpr uint32_t kBuild[3] = {402, 140, 1010};
    static constexpr const char* kVersion[3] = {"ZNOS 1.1.0", "Mirel 2.1", "ZN2 3.2"};
    static constexpr int kAllROMBanks = 52; // P064-P115
    static constexpr int kFurtherBanks[2] = {116, 124};

    // osBanks: F000 up to F(osBanks - 1); romBanks: P064 up to P(63 + romBanks);
    // furtherBanks: F116 up to F(115 + furtherBanks), at most the nine.
    static std::string Bytes(int osBanks = 2, int romBanks = kAllROMBanks, int furtherBanks = 9);
    // The 32768 bytes of a flash bank (128 to 255) or static RAM bank (0, 1)
    // of a product, as the package holds them.
    static std::string ReleaseBank(int product, int bank);
};

} // namespace talvo::test
