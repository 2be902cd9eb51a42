/*
 * Checks that the string helpers stay within the destination and leave it terminated, and that
 * device names are replaced or filled in from the vendor and product IDs. The name function edits
 * its two buffers in place, so each case builds a fresh Names.
 */
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/DriverStrings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(DriverStrings, AppendIsBoundedByTheDestination)
{
    char small[8] = "abc";
    EXPECT_EQ(jv_strcat(small, "de"), small);
    EXPECT_STREQ(small, "abcde");
    // Eight bytes hold seven characters and the terminator, so after "abcde" only "fg" still fits.
    jv_strcat(small, "fghijk");
    EXPECT_STREQ(small, "abcdefg"); // cut, terminated
    jv_strcat(small, "x");
    EXPECT_STREQ(small, "abcdefg");
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    // With no terminator in its four bytes the array counts as full: "e" is dropped and the last
    // byte, 'd', gives way to the terminator.
    jv_strcat(unterminated, "e");
    EXPECT_EQ(std::string(unterminated), "abc");
    char buffer[16] = "";
    jv_strcat(buffer, sizeof buffer, "plain");
    EXPECT_STREQ(buffer, "plain");
}

TEST(DriverStrings, FormatIsBoundedByTheDestination)
{
    char small[8];
    // The result is the untruncated length, 9 for "abcdef-42", so a value of at least the buffer
    // size means the text was cut.
    EXPECT_EQ(jvSPrintf(small, "%s-%d", "abcdef", 42), 9);
    EXPECT_STREQ(small, "abcdef-");
    char uid[64];
    jvSPrintf(uid, "VID_%04X_PID_%04X_BUS_%08X", 0x7E4Du, 0x0101u, 0x14100000u);
    EXPECT_STREQ(uid, "VID_7E4D_PID_0101_BUS_14100000");
}

struct Names {
    char vendor[kDeviceNameBytes];
    char product[kDeviceNameBytes];
    Names(const char* v, const char* p)
    {
        std::snprintf(vendor, sizeof vendor, "%s", v);
        std::snprintf(product, sizeof product, "%s", p);
    }
};

TEST(DriverStrings, ProductVendorNames)
{
    const RenamedDevice& withVendor = kRenamedDevices[0];
    const RenamedDevice& productOnly = kRenamedDevices[5];
    // The rows below rely on these two table positions, and building a std::string from a null
    // vendorName would be undefined, so the test must stop here if the entries change.
    ASSERT_NE(withVendor.vendorName, nullptr);
    ASSERT_EQ(productOnly.vendorName, nullptr);
    const struct {
        const char* vendor;
        const char* product;
        uint16_t vid, pid;
        std::string expectedVendor, expectedProduct;
    } cases[] = {
        {"", "", 0x1234, 1, "Unknown vendor", "USB Device"},
        {"Morvex", "Talvo ZN", kMorvexVendorID, kTalvoZNProductID, "Morvex", "Talvo ZN"},
        {"", "Thing", withVendor.idVendor, withVendor.idProduct, withVendor.vendorName, withVendor.productName},
        {"Own", "", productOnly.idVendor, productOnly.idProduct, "Own", productOnly.productName},
        {"", "", productOnly.idVendor, productOnly.idProduct, "Unknown vendor", productOnly.productName},
    };
    for (const auto& c : cases) {
        Names names(c.vendor, c.product);
        driverOverwriteProductVendorStrings(names.vendor, names.product, c.vid, c.pid);
        EXPECT_EQ(names.vendor, c.expectedVendor);
        EXPECT_EQ(names.product, c.expectedProduct);
    }
}

TEST(DriverStrings, NamesFromTheDeviceAreTerminated)
{
    Names names("", "");
    // Fills each buffer to its last byte with no terminator; the call must give up that byte to
    // end the name, which leaves kDeviceNameBytes - 1 characters.
    std::memset(names.vendor, 'v', sizeof names.vendor);
    std::memset(names.product, 'p', sizeof names.product);
    driverOverwriteProductVendorStrings(names.vendor, names.product, 0x1234, 1);
    EXPECT_EQ(std::strlen(names.vendor), kDeviceNameBytes - 1);
    EXPECT_EQ(std::strlen(names.product), kDeviceNameBytes - 1);
}

} // namespace
