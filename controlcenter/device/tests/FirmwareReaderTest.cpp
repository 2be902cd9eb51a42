/*
 * Builds small firmware packages in memory and checks what TalvoZNDevice reads out of them: model
 * images, display pictures, version text and build numbers. A package goes from the builder's
 * bytes through an IFF reader into OpenFirmware, and the tests then look at the filled
 * TalvoZNFirmwares and at the captured log. Version reading and version comparison are also called
 * directly, without a package. No device is needed.
 */
#include "controlcenter/device/TalvoZNDevice.h"
#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Defined empty outside the anonymous namespace, so that other code in the program can link to
// them; no lock is taken.
void LockGlobalSemaphore() {}
void UnLockGlobalSemaphore() {}

namespace {

using namespace talvo::test;

// The version and build sit in flash bank 0, so that bank carries the header; the static RAM bank
// holds only a pattern.
std::string ModelImage(uint32_t build, const char* version)
{
    ProductImageBuilder image;
    image.AddBank('S', 0, PatternBank(1)).AddBank('F', 0, FirmwareHeaderBank(build, version), BankForm::Records);
    return image.Bytes();
}

// bytes must stay declared before iff: members are initialised in declaration order, and iff is
// built from the pointer and size of bytes.
struct Package {
    std::string bytes;
    Morvex::IO::IFF iff{nullptr, 0};
    explicit Package(const FirmwarePackageBuilder& builder) : bytes(builder.Bytes()), iff(bytes.data(), bytes.size()) {}
};

TEST(FirmwareReader, TakesTheModelImagesVersionsAndPictures)
{
    platform::log::Capture log;
    FirmwarePackageBuilder builder;
    // The entry name decides what an entry becomes: three names give models, lcd_task_number gives
    // a picture, and Welcome.htm is passed over.
    builder.AddEntry("tzn.bin", ModelImage(389, "ZNOS 1.0.5"))
        .AddEntry("lcd_update_003.bin", Frame(0x11))
        .AddEntry("Welcome.htm", "<html></html>")
        .AddEntry("tzn_mirel.bin", ModelImage(130, "Mirel 2.0 twenty+chars"))
        .AddEntry("lcd_connected_000.bin", Frame(0x22, 100)) // short: the rest stays zero
        .AddEntry("lcdbroken.bin", Frame(0x33))
        .AddEntry("tzn_2.bin", ModelImage(1000, "ZN2 3.1"));
    Package package(builder);
    TalvoZNFirmwares firmwares;
    ASSERT_TRUE(TalvoZNDevice::OpenFirmware(&package.iff, firmwares));

    EXPECT_STREQ(firmwares.mModels[kProductZN].mVersion, "ZNOS 1.0.5");
    // 389 does not fit in seven bits: it is stored as 3 and 5, and 3 * 128 + 5 = 389.
    EXPECT_EQ(firmwares.mModels[kProductZN].mBuild, 389);
    EXPECT_STREQ(firmwares.mModels[kProductMirel].mVersion, "Mirel 2.0 twenty+ch"
                                                            "a"); // 20 characters kept
    EXPECT_EQ(firmwares.mModels[kProductZN2].mBuild, 1000);
    EXPECT_TRUE(log.Contains("Talvo ZN firmware version: 'ZNOS 1.0.5'/389\n"));
    EXPECT_TRUE(log.Contains("Talvo ZN2 firmware version: 'ZN2 3.1'/1000\n"));
    EXPECT_TRUE(log.Contains("ERROR: Malformed LCD filename: 'lcdbroken.bin'\n"));

    // The malformed name costs only its own picture, and the others keep their package order. The
    // size is asserted because the next lines index the list.
    ASSERT_EQ(firmwares.mScreens.size(), 2u);
    EXPECT_STREQ(firmwares.mScreens[0]->mTaskName, "update");
    EXPECT_EQ(firmwares.mScreens[0]->mIndex, 3);
    EXPECT_EQ(firmwares.mScreens[0]->mBitmap[639], 0x11);
    EXPECT_STREQ(firmwares.mScreens[1]->mTaskName, "connected");
    EXPECT_EQ(firmwares.mScreens[1]->mBitmap[99], 0x22);
    EXPECT_EQ(firmwares.mScreens[1]->mBitmap[100], 0);
}

TEST(FirmwareReader, RefusesPackagesWithoutContents)
{
    platform::log::Capture log;
    TalvoZNFirmwares firmwares;
    EXPECT_FALSE(TalvoZNDevice::OpenFirmware(nullptr, firmwares));

    Package empty(FirmwarePackageBuilder().ReplaceDirectory(""));
    EXPECT_FALSE(TalvoZNDevice::OpenFirmware(&empty.iff, firmwares));
    EXPECT_TRUE(log.Contains("Could not get TOC out of firmware\n"));

    // This directory can be read but names no model image, which also counts as failure.
    Package others(FirmwarePackageBuilder().AddEntry("Welcome.htm", "x").AddEntry("logo.png", "y"));
    EXPECT_FALSE(TalvoZNDevice::OpenFirmware(&others.iff, firmwares));

    // A table that claims more names than it holds reads only what is there.
    Package lying(FirmwarePackageBuilder().AddEntry("tzn.bin", ModelImage(5, "1.0")).DeclareCount(200));
    // One model is enough for success; the other products may be absent.
    EXPECT_TRUE(TalvoZNDevice::OpenFirmware(&lying.iff, firmwares));
}

TEST(FirmwareReader, VersionReadsStayInsideTheChunk)
{
    // Room for the 20 characters a version keeps and the terminator.
    char text[21];
    int32_t build = -1;
    ProductImageBuilder noHeader;
    noHeader.AddBank('S', 0, PatternBank(1));
    Morvex::IO::IFF none(noHeader.Bytes().data(), noHeader.Bytes().size());
    EXPECT_FALSE(TalvoZNDevice::GetVersionFromPayload(&none, text, &build));
    EXPECT_FALSE(TalvoZNDevice::GetVersionFromPayload(nullptr, text, &build));
    EXPECT_FALSE(TalvoZNDevice::GetVersionFromPayload(&none, nullptr, &build));

    // An F000 chunk of 14 bytes: the build is there, the text reads as empty.
    std::string head(14, '\0');
    head[12] = 3;
    head[13] = 5;
    ProductImageBuilder shortHeader;
    shortHeader.AddChunk("F000", head);
    Morvex::IO::IFF cut(shortHeader.Bytes().data(), shortHeader.Bytes().size());
    ASSERT_TRUE(TalvoZNDevice::GetVersionFromPayload(&cut, text, &build));
    EXPECT_EQ(build, 3 * 128 + 5);
    // text was never initialised, so an empty string here means the call itself wrote the
    // terminator.
    EXPECT_STREQ(text, "");
}

TEST(FirmwareReader, ComparesDottedVersions)
{
    // Parts compare as numbers, so 4.1.2 is below 4.1.10, and text after the number is ignored. In
    // these rows the version with fewer parts ranks lower, whatever its numbers: 4 is below 4.0,
    // and 4.2 is below 4.1.3.
    struct Case {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"4.1.2", "4.1.10", -1}, {"4.2", "4.1.3", -1},        {"4.1.3 beta 2", "4.1.3", 0}, {"4", "4.0", -1},
        {"4.0", "4", 1},         {"4.1.10", "4.1.2", 1},      {"5.0", "4.9", 1},            {"1.2.3", "1.2.3", 0},
        {"4.1.3", "4.2", 1},     {"10.0.1", "9.99.99", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TalvoZNDevice::CompareZNOSVersions(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

} // namespace
