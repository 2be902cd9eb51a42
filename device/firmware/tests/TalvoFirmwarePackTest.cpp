/*
 * Checks the firmware package reader from file to result: a test builds a package in memory, the
 * fixture writes it into a temporary file root and loads it, and the checks then look at banks,
 * frames, written documents and the captured log. Tests that load repeatedly use one reader and
 * one root, so banks of an earlier load must be gone while documents written earlier remain on
 * disk. The full-disk test loads in a child process to keep its file-size limit away from the
 * others, and the version slot test expects its process to die.
 */
#include "device/firmware/TalvoFirmwarePack.h"
#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "framework/resources/Resource.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"
#include "platform/system/testing/ChildProcess.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace talvo::test;

namespace {

const std::string kCommon = "/Library/Application Support/Morvex Music/Talvo ZN/Common/";
// Must lead to the same folder as kCommon, since the fixture writes through one and loads through
// the other. The double slash is kept in the logged path, which the test of a missing package
// compares.
const char* const kPackagePath = "{COMMON_APPDATA}/Morvex Music/Talvo ZN/Common//firmware.bin";
const char* const kDamaged = "Damaged firmware.bin";

// Takes the length explicitly because banks contain zero bytes.
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// GoogleTest makes a new fixture for each test, so each starts with an empty root, log and reader.
// Members are destroyed in reverse order: the reader goes before the log and the root.
class FirmwarePack : public ::testing::Test {
protected:
    bool Load(const std::string& package) {
        root.WriteFile(kCommon + "firmware.bin", package);
        return pack.Load(kPackagePath);
    }
    bool Exists(const std::string& macPath) const {
        struct stat st;
        return platform::fs::stat(macPath.c_str(), &st) == 0;
    }
    // A missing bank gives an empty string, so a comparison fails with a message instead of
    // reading through null. Tests for absence ask GetBuffer directly.
    std::string Bank(int product, int bank) const {
        const uint8_t* p = pack.GetBuffer(product, bank);
        return p ? Bytes(p, kBankSize) : std::string();
    }

    platform::test::TempRoot root;
    platform::log::Capture log;
    TalvoFirmwarePack pack;
};

// Returns a copy, because Bytes() refers into the builder, which is often a temporary that ends
// with the full expression.
std::string Product(const ProductImageBuilder& image) { return image.Bytes(); }

} // namespace

TEST_F(FirmwarePack, TypicalPackageLoadsEveryKindOfEntry) {
    ASSERT_TRUE(Load(TypicalPackage::Bytes()));
    EXPECT_TRUE(log.Contains("Loading firmware package from resource fork"));

    EXPECT_EQ(pack.GetNumBanksForProduct(0), 3u);
    EXPECT_EQ(pack.GetNumBanksForProduct(1), 2u);
    EXPECT_EQ(pack.GetNumBanksForProduct(2), 2u);
    // A product without an image counts zero banks and has null buffers; neither is an error.
    EXPECT_EQ(pack.GetNumBanksForProduct(3), 0u);
    EXPECT_EQ(Bank(0, 0), PatternBank(1));
    EXPECT_EQ(Bank(0, 1), PatternBank(2));
    EXPECT_EQ(Bank(1, 0), PatternBank(3));
    EXPECT_EQ(pack.GetBuffer(0, 2), nullptr);
    EXPECT_EQ(pack.GetBuffer(7, 0), nullptr);
    for (int product = 0; product < 3; ++product) {
        EXPECT_EQ(pack.GetFirmwareBuildForProduct(product), TypicalPackage::kBuild[product]);
        EXPECT_STREQ(pack.GetFirmwareForProduct(product), TypicalPackage::kVersion[product]);
    }

    uint64_t counter = 0;
    EXPECT_EQ(pack.GetScreen("connected", counter)[0], 0x20);

    EXPECT_EQ(root.ReadFile(kCommon + "Welcome.htm"), TypicalPackage::kWelcome);
    EXPECT_EQ(root.ReadFile(kCommon + "logo.png"), TypicalPackage::Logo());
}

TEST_F(FirmwarePack, BanksComeInThreeFormsAndOtherLengthsAreSkipped) {
    ProductImageBuilder image;
    image.AddBank('S', 0, PatternBank(10))
        .AddChunk("S002", std::string(1000, 'x'))
        .AddBank('F', 0, PatternBank(11), BankForm::Records)
        .AddBank('P', 1, PatternBank(12), BankForm::RecordsWithTail);
    ASSERT_TRUE(Load(FirmwarePackageBuilder().AddEntry("tzn.bin", image.Bytes()).Bytes()));

    // Four chunks went in, but the 1000-byte S002 is passed over without failing the load. F000 is
    // bank 128 and P001 bank 129, so F and P numbers share one range.
    EXPECT_EQ(pack.GetNumBanksForProduct(0), 3u);
    EXPECT_EQ(Bank(0, 0), PatternBank(10));
    EXPECT_EQ(Bank(0, 128), PatternBank(11));
    EXPECT_EQ(Bank(0, 129), PatternBank(12));
    EXPECT_EQ(pack.GetBuffer(0, 2), nullptr);
}

// 'S' chunks numbered from 128 are static RAM banks (S128 is bank 0): they
// never replace a flash bank of the image.
TEST_F(FirmwarePack, StaticRamBanksNumberedFrom128StayOffTheFlashBanks) {
    ProductImageBuilder image;
    image.AddBank('F', 0, PatternBank(20)).AddBank('S', 128, PatternBank(21)).AddBank('S', 129, PatternBank(22));
    ASSERT_TRUE(Load(FirmwarePackageBuilder().AddEntry("tzn.bin", image.Bytes()).Bytes()));
    EXPECT_EQ(Bank(0, 128), PatternBank(20));
    EXPECT_EQ(Bank(0, 0), PatternBank(21));
    EXPECT_EQ(Bank(0, 1), PatternBank(22));
    // Nothing may appear here: S129 belongs to bank 1, and the image has no F001 or P001.
    EXPECT_EQ(pack.GetBuffer(0, 129), nullptr);
}

TEST_F(FirmwarePack, ReleasePackageHoldsEveryBankOfEachProduct) {
    ASSERT_TRUE(Load(ReleasePackage::Bytes(3, 4)));
    for (int product = 0; product < 3; ++product) {
        // Three banks from 128, four from 192, nine from 244 and two static RAM banks make 18.
        EXPECT_EQ(pack.GetNumBanksForProduct(product), 3u + 4u + 9u + 2u);
        EXPECT_EQ(pack.GetFirmwareBuildForProduct(product), ReleasePackage::kBuild[product]);
        EXPECT_STREQ(pack.GetFirmwareForProduct(product), ReleasePackage::kVersion[product]);
        for (int bank : {0, 1, 129, 130, 192, 195, 244, 252})
            EXPECT_EQ(Bank(product, bank), ReleasePackage::ReleaseBank(product, bank)) << product << " " << bank;
        // 196 and 253 are the first numbers after the ROM and the further banks, so a bank placed
        // one too high would show up here.
        EXPECT_EQ(pack.GetBuffer(product, 196), nullptr);
        EXPECT_EQ(pack.GetBuffer(product, 253), nullptr);
    }
    uint64_t counter = 0;
    // The frame entries end in .bmp here and in .bin elsewhere; the list name comes out the same.
    EXPECT_NE(pack.GetScreen("flashrom", counter), nullptr);
}

TEST_F(FirmwarePack, BothNamesOfTheSecondGenerationFillProductTwoAndTheLaterWins) {
    ProductImageBuilder first, second;
    first.AddBank('S', 0, PatternBank(1)).AddBank('S', 1, PatternBank(2));
    second.AddBank('S', 1, PatternBank(3)).AddBank('S', 2, PatternBank(4));
    ASSERT_TRUE(Load(FirmwarePackageBuilder()
                         .AddEntry("tzn2.bin", first.Bytes())
                         .AddEntry("tzn_2.bin", second.Bytes())
                         .Bytes()));
    // S001 is in both images and counts once, so two banks and two banks make three. The second
    // image adds to the first instead of replacing it as a whole.
    EXPECT_EQ(pack.GetNumBanksForProduct(2), 3u);
    EXPECT_EQ(Bank(2, 0), PatternBank(1));
    EXPECT_EQ(Bank(2, 1), PatternBank(3));
    EXPECT_EQ(Bank(2, 2), PatternBank(4));
}

TEST_F(FirmwarePack, DamagedProductImagesFailTheLoadAndStopTheWalk) {
    const std::string good = Product(ProductImageBuilder().AddBank('S', 0, PatternBank(1)));
    // P128 would be bank 128 + 128 = 256, one past the last. In "S0/9" the slash comes right
    // before '0' in ASCII, so a check of the upper end alone would let it through. The text "ZNOS"
    // has four bytes where the header takes eight.
    struct Case {
        const char* what;
        std::string image;
        const char* logged;
    } cases[] = {
        {"bank number past 255", Product(ProductImageBuilder().AddBank('S', 300, PatternBank(1))),
         "bank chunk 'S300'"},
        {"bank number past 255 for P", Product(ProductImageBuilder().AddBank('P', 128, PatternBank(1))),
         "bank chunk 'P128'"},
        {"letter other than S, P, F", Product(ProductImageBuilder().AddBank('X', 0, PatternBank(1))),
         "bank chunk 'X000'"},
        {"digits that are not digits", Product(ProductImageBuilder().AddChunk("S0/9", PatternBank(1))),
         "bank chunk 'S0/9'"},
        {"no chunks", Product(ProductImageBuilder()), "holds no banks"},
        {"image cut inside a bank", good.substr(0, good.size() - 1), "runs past its chunk"},
        {"image shorter than its header", "ZNOS", "runs past its chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a message from the case before could satisfy the checks.
        log.Clear();
        EXPECT_FALSE(Load(FirmwarePackageBuilder()
                              .AddEntry("tzn_mirel.bin", c.image)
                              .AddEntry("after.htm", "later entries are not looked at")
                              .Bytes()));
        EXPECT_TRUE(log.Contains(kDamaged));
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        EXPECT_EQ(pack.GetNumBanksForProduct(1), 0u);
        // The document stands after the bad image in the directory, so its absence shows that the
        // walk ended there. The root is shared by all cases, so none of them may have written it.
        EXPECT_FALSE(Exists(kCommon + "after.htm"));
    }
}

TEST_F(FirmwarePack, BanksBeforeABadBankStayAfterTheFailedLoad) {
    ProductImageBuilder image;
    image.AddBank('S', 0, PatternBank(1)).AddBank('S', 300, PatternBank(2));
    // A failed load is not rolled back: S000 was stored before S300 was refused. Callers must
    // therefore go by the result of Load and not by the number of banks.
    EXPECT_FALSE(Load(FirmwarePackageBuilder().AddEntry("tzn.bin", image.Bytes()).Bytes()));
    EXPECT_EQ(pack.GetNumBanksForProduct(0), 1u);
    EXPECT_EQ(Bank(0, 0), PatternBank(1));
}

TEST_F(FirmwarePack, VersionTextAndBuildComeFromBank128) {
    std::string noVersion = FirmwareHeaderBank(389, "");
    // Fills bytes 46 to 88, the whole range in which the closing zero may stand, and also
    // overwrites the zero that the empty version text had put at byte 46.
    std::memset(noVersion.data() + 46, 'v', 43); // no zero byte in bytes 46 to 88
    // 42 characters fill bytes 46 to 87 and put the zero at 88, the last place allowed.
    std::string longest = FirmwareHeaderBank(7, std::string(42, 'a'));
    ASSERT_TRUE(Load(FirmwarePackageBuilder()
                         .AddEntry("tzn.bin", Product(ProductImageBuilder().AddBank('F', 0, noVersion)))
                         .AddEntry("tzn_mirel.bin", Product(ProductImageBuilder().AddBank('P', 0, longest)))
                         .AddEntry("tzn2.bin", Product(ProductImageBuilder().AddBank('S', 0, PatternBank(1))))
                         .Bytes()));
    EXPECT_EQ(pack.GetFirmwareBuildForProduct(0), 389u); // bytes 9 and 10 are 3 and 5
    EXPECT_EQ(pack.GetBuffer(0, 128)[9], 3);
    EXPECT_EQ(pack.GetBuffer(0, 128)[10], 5);
    EXPECT_STREQ(pack.GetFirmwareForProduct(0), "firmware without versionstring");
    EXPECT_STREQ(pack.GetFirmwareForProduct(1), std::string(42, 'a').c_str());
    // Product 2 has only bank 0. Without bank 128 the build is 0 and the version is the fallback
    // text.
    EXPECT_EQ(pack.GetFirmwareBuildForProduct(2), 0u);
    EXPECT_STREQ(pack.GetFirmwareForProduct(2), "firmware without versionstring");
    // 9 is the last valid slot; it needs no image, only a place to write the text.
    EXPECT_STREQ(pack.GetFirmwareForProduct(9), "firmware without versionstring");
}

TEST_F(FirmwarePack, ScreensCycleThroughTheirList) {
    ASSERT_TRUE(Load(TypicalPackage::Bytes()));
    uint64_t counter = 0;
    std::string seen;
    // The frames are filled with 0x10 to 0x12, so each call adds the digit of the frame it
    // returned.
    for (int i = 0; i < 5; ++i)
        seen += char('0' + pack.GetScreen("update", counter)[0] - 0x10);
    EXPECT_EQ(seen, "01201");

    // A counter past the end restarts at frame 0 and is not reduced by remainder: 7 % 3 would give
    // frame 1. Afterwards it is 1, ready for the next frame.
    counter = 7;
    EXPECT_EQ(pack.GetScreen("update", counter)[0], 0x10);
    EXPECT_EQ(counter, 1u);

    // An unknown list leaves the caller's counter as it was.
    counter = 5;
    EXPECT_EQ(pack.GetScreen("missing", counter), nullptr);
    EXPECT_EQ(counter, 5u);
}

TEST_F(FirmwarePack, FrameListNames) {
    struct Case {
        const char* entry;
        const char* list; // null: refused
    } cases[] = {
        {"lcd_update_03.bin", "update"},
        {"lcd_update.bin", "update"},
        {"lcd__update.bin", "update"},
        {"lcd_noext", ""},
        {"lcdframe.bin", nullptr},
    };
    FirmwarePackageBuilder package;
    for (const Case& c : cases)
        package.AddEntry(c.entry, Frame(0x40));
    // The refused name "lcdframe.bin" costs only its own frame; the load still succeeds.
    ASSERT_TRUE(Load(package.Bytes()));
    uint64_t counter = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(pack.GetScreen("update", counter), nullptr);
    // The counter rests at the list length after the last frame and wraps on the next call. With
    // only two frames in the list, the third call would have wrapped and left 1.
    EXPECT_EQ(counter, 3u); // the three entries of "update" form one list
    // The counter still holds 3, past the end of this one-frame list, so frame 0 is returned.
    EXPECT_NE(pack.GetScreen("", counter), nullptr);
    EXPECT_TRUE(log.Contains("display frame lcdframe.bin names no frame list"));
}

TEST_F(FirmwarePack, ShortFramesAreRefused) {
    ASSERT_TRUE(Load(FirmwarePackageBuilder()
                         .AddEntry("lcd_update_00.bin", Frame(0x10))
                         .AddEntry("lcd_update_01.bin", Frame(0x11, 639))
                         .AddEntry("lcd_update_02.bin", Frame(0x12, 641))
                         .AddEntry("lcd_empty_00.bin", "")
                         .Bytes()));
    // 640 bytes is a minimum: the frame of 641 is taken and the one of 639 dropped. The list
    // closes the gap, so 0x12 follows 0x10 directly.
    uint64_t counter = 0;
    EXPECT_EQ(pack.GetScreen("update", counter)[0], 0x10);
    EXPECT_EQ(pack.GetScreen("update", counter)[0], 0x12);
    EXPECT_EQ(pack.GetScreen("update", counter)[0], 0x10);
    EXPECT_EQ(pack.GetScreen("empty", counter), nullptr);
    EXPECT_TRUE(log.Contains("display frame lcd_update_01.bin holds 639 of 640 bytes"));
}

TEST_F(FirmwarePack, DocumentsAreWrittenOnlyAsPlainNamesInTheSharedFolder) {
    // One character over the limit of 63.
    const std::string longName = std::string(60, 'n') + ".png"; // 64 characters
    // Refused and ignored entries do not fail the load.
    ASSERT_TRUE(Load(FirmwarePackageBuilder()
                         .AddEntry("readme.txt", "text")
                         .AddEntry("index.HTM", "upper case")
                         .AddEntry("page.html", "html")
                         .AddEntry(".htm", "dot first")
                         .AddEntry("photo.jpg", "jpg")
                         .AddEntry("../escape.png", "up")
                         .AddEntry("/Library/abs.png", "absolute")
                         .AddEntry("sub/dir.htm", "nested")
                         .AddEntry("..htm", "dots")
                         .AddEntry(longName, "cut")
                         .Bytes()));
    EXPECT_EQ(root.ReadFile(kCommon + "photo.jpg"), "jpg");
    // The extension is compared with its case and in full, so ".HTM" and ".html" do not count as
    // ".htm". Names with nothing but dots before "htm" are not written either.
    for (const char* ignored : {"readme.txt", "index.HTM", "page.html", ".htm", "..htm"})
        EXPECT_FALSE(Exists(kCommon + ignored)) << ignored;
    // This is where "../escape.png" would land when joined to the shared folder.
    EXPECT_FALSE(Exists("/Library/Application Support/Morvex Music/Talvo ZN/escape.png"));
    EXPECT_FALSE(Exists("/Library/abs.png"));
    EXPECT_FALSE(Exists(kCommon + "sub"));
    // The long name must not be cut to 63 characters and written under the shorter name.
    EXPECT_FALSE(Exists(kCommon + longName.substr(0, 63)));
    EXPECT_TRUE(log.Contains("entry ../escape.png refused"));
    EXPECT_TRUE(log.Contains("entry /Library/abs.png refused"));
    EXPECT_TRUE(log.Contains("entry sub/dir.htm refused"));
    EXPECT_TRUE(log.Contains("entry name longer than 63 characters refused"));
}

TEST_F(FirmwarePack, ExistingDocumentIsReplaced) {
    // The old page has 32 bytes and the new one 20, so a write without truncation would leave a
    // visible tail.
    root.WriteFile(kCommon + "Welcome.htm", "an older and longer welcome page");
    ASSERT_TRUE(Load(TypicalPackage::Bytes()));
    EXPECT_EQ(root.ReadFile(kCommon + "Welcome.htm"), TypicalPackage::kWelcome);
}

// Another instance may be showing a document while the package is read
// again: one that holds the package's bytes is not written again, another is
// replaced whole. With a full disk (a child process whose file-size limit
// of 8 bytes stands for it) the unchanged page stays as it is and the
// changed one keeps its earlier content; with room, the changed one is
// written whole, and nothing is left beside it, what a write killed
// earlier left included. Fails when the documents are rewritten in place
// (both pages cut to 8 bytes).
TEST_F(FirmwarePack, DocumentsAreWrittenWholeAndOnlyWhenTheyChange) {
    const std::string welcome = "<html>the welcome page</html>";
    const std::string changes = "<html>the changes of this version</html>";
    ASSERT_TRUE(Load(FirmwarePackageBuilder().AddEntry("Welcome.htm", welcome).AddEntry("Changes.htm", "old").Bytes()));
    // Stands for a leftover of an interrupted write; the final folder listing checks that a later
    // load removes it.
    ASSERT_TRUE(root.WriteFile(kCommon + "Changes.htm.99999999.0.new", "a write killed earlier"));
    const std::string changed =
        FirmwarePackageBuilder().AddEntry("Welcome.htm", welcome).AddEntry("Changes.htm", changes).Bytes();
    // The parent writes the package before the fork, since under the limit of 8 bytes the child
    // could not.
    ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", changed));
    const pid_t child = platform::test::ForkChild([] {
        // The default action of SIGXFSZ would end the child at the first write past the limit.
        // Ignored, it lets the write fail with an error that the reader can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit full{8, 8};
        if (::setrlimit(RLIMIT_FSIZE, &full) != 0)
            return 2;
        TalvoFirmwarePack other;
        return other.Load(kPackagePath) ? 0 : 1;
    });
    // Status 0 means that Load returned true although "Changes.htm" could not be written: a failed
    // document does not fail the load.
    ASSERT_EQ(platform::test::WaitChild(child), 0);
    EXPECT_EQ(root.ReadFile(kCommon + "Welcome.htm"), welcome);
    EXPECT_EQ(root.ReadFile(kCommon + "Changes.htm"), "old");

    // The same package again, now without the limit, in the parent, which the child's setrlimit
    // did not touch.
    ASSERT_TRUE(pack.Load(kPackagePath));
    EXPECT_EQ(root.ReadFile(kCommon + "Welcome.htm"), welcome);
    EXPECT_EQ(root.ReadFile(kCommon + "Changes.htm"), changes);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root.Host(kCommon)))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Changes.htm", "Welcome.htm", "firmware.bin"}));
}

TEST_F(FirmwarePack, DamagedPackagesAreRefused) {
    const std::string typical = TypicalPackage::Bytes();
    // A package needs one directory chunk plus one chunk per name. Three names with five chunks is
    // one too many; two names with two chunks is one too few. The hand-made directory passes its
    // length, 1 + 6 + 6 = 13, because it contains zeros, and "\x02" is a literal of its own
    // because the 'a' after it would be read as another hex digit.
    struct Case {
        const char* what;
        std::string package;
        const char* logged;
    } cases[] = {
        {"directory names 3 entries, package holds 5 chunks",
         FirmwarePackageBuilder()
             .AddEntry("a.htm", "a").AddEntry("b.htm", "b").AddEntry("c.htm", "c")
             .AddUnnamedChunk("d")
             .Bytes(),
         "Damaged firmware.bin: not enough or too many chunks"},
        {"directory names more entries than chunks",
         FirmwarePackageBuilder().ReplaceDirectory(std::string("\x02" "a.htm\0b.htm\0", 13)).AddUnnamedChunk("a").Bytes(),
         "Damaged firmware.bin: not enough or too many chunks"},
        {"count byte larger than the names present",
         FirmwarePackageBuilder().AddEntry("a.htm", "a").DeclareCount(200).Bytes(),
         "Damaged firmware.bin: the directory runs past its chunk"},
        {"name running past the directory chunk",
         FirmwarePackageBuilder().ReplaceDirectory("\x01noterminator").AddUnnamedChunk("a").Bytes(),
         "Damaged firmware.bin: the directory runs past its chunk"},
        {"package cut inside its last chunk", typical.substr(0, typical.size() - 100),
         "Damaged firmware.bin: a chunk runs past the end"},
        {"stray bytes after the last chunk", FirmwarePackageBuilder().AppendRaw("XYZ").Bytes(),
         "Damaged firmware.bin: a chunk runs past the end"},
        {"header only", std::string("FWPACK01"), "Damaged firmware.bin: not enough or too many chunks"},
        {"shorter than the header", std::string("FW"), "Damaged firmware.bin: a chunk runs past the end"},
        {"empty file", std::string(), "ERROR: Talvo Control: can not open resource"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.Clear();
        EXPECT_FALSE(Load(c.package));
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        // The package cut in its last chunk still has an intact "tzn.bin" as its first entry. No
        // banks and no "a.htm" here mean that the chunks and the directory are checked before any
        // entry is used.
        EXPECT_EQ(pack.GetNumBanksForProduct(0), 0u);
        EXPECT_FALSE(Exists(kCommon + "a.htm"));
    }
}

TEST_F(FirmwarePack, PackageInTheBundleResourcesComesFirst) {
    const std::string bundlePath = "/Library/Application Support/Morvex Music/Talvo Control.bundle";
    root.WriteFile(bundlePath + "/Contents/Resources/firmware.bin", TypicalPackage::Bytes());
    CFStringRef text = CFStringCreateWithCString(nullptr, bundlePath.c_str(), kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, text, kCFURLPOSIXPathStyle, true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    CFRelease(text);
    // The bundle is a global, so the old value is put back and the new bundle released before the
    // first assertion: a failing ASSERT_TRUE returns at once and would leave later tests with this
    // bundle.
    const CFBundleRef saved = Morvex::IO::gThisBundle;
    Morvex::IO::gThisBundle = bundle;

    const bool loaded = Load(FirmwarePackageBuilder().Bytes()); // an empty package at the path
    Morvex::IO::gThisBundle = saved;
    CFRelease(bundle);

    ASSERT_TRUE(loaded);
    // The package at the path is empty and would load too, but with zero banks; three banks prove
    // that the bundle's package was read.
    EXPECT_EQ(pack.GetNumBanksForProduct(0), 3u);
    // The same message is logged for a package at the path, so it does not tell the two sources
    // apart.
    EXPECT_TRUE(log.Contains("Loading firmware package from resource fork"));
}

TEST_F(FirmwarePack, MissingPackageIsReported) {
    EXPECT_FALSE(pack.Load(kPackagePath));
    // The path is logged as it was passed, with the folder key unresolved.
    EXPECT_TRUE(log.Contains(std::string("ERROR: Talvo Control: can not open resource ") + kPackagePath));
}

TEST_F(FirmwarePack, EmptyDirectoryLoadsAndAnEmptyDirectoryChunkDoesNot) {
    // A count byte of 0 is a complete directory, so the load succeeds with nothing in it.
    EXPECT_TRUE(Load(FirmwarePackageBuilder().Bytes()));
    EXPECT_EQ(pack.GetNumBanksForProduct(0), 0u);

    log.Clear();
    // With no data at all there is not even a count byte. The load fails, but without the message
    // for damaged packages.
    EXPECT_FALSE(Load(FirmwarePackageBuilder().ReplaceDirectory("").Bytes()));
    EXPECT_FALSE(log.Contains(kDamaged));
}

TEST_F(FirmwarePack, ReleaseEmptiesEverythingButTheVersionTexts) {
    ASSERT_TRUE(Load(TypicalPackage::Bytes()));
    // Points into the reader's own version slot, which Release leaves alone, so the pointer can
    // still be read below. Buffers and frames from before Release must not be used any more.
    const char* version = pack.GetFirmwareForProduct(0);
    pack.Release();
    EXPECT_EQ(pack.GetNumBanksForProduct(0), 0u);
    uint64_t counter = 0;
    EXPECT_EQ(pack.GetScreen("update", counter), nullptr);
    EXPECT_STREQ(version, TypicalPackage::kVersion[0]);

    // A second load starts from nothing.
    ASSERT_TRUE(Load(FirmwarePackageBuilder()
                         .AddEntry("tzn_mirel.bin", Product(ProductImageBuilder().AddBank('S', 5, PatternBank(9))))
                         .Bytes()));
    // Product 0 came from the first package only, so zero here shows that the second load did not
    // add to it.
    EXPECT_EQ(pack.GetNumBanksForProduct(0), 0u);
    EXPECT_EQ(pack.GetNumBanksForProduct(1), 1u);
}

// Uses no fixture, as EXPECT_DEATH matches the text on the child's stderr and a captured log would
// not arrive there. The sink is set inside the statement, which runs in the child, so the parent's
// sink is unchanged. 10 is the first invalid slot.
TEST(FirmwarePackDeathTest, VersionSlotOutsideTheTenProductsStops) {
    TalvoFirmwarePack pack;
    EXPECT_DEATH(
        {
            platform::log::SetSink(platform::log::Sink::Stderr);
            pack.GetFirmwareForProduct(10);
        },
        "product < 10");
}
