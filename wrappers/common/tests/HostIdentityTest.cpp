// The host identity a wrapper reports to the core, over host main bundles.
#include "platform/system/testing/TempRoot.h"
#include "wrappers/common/FourCharCode.h"
#include "wrappers/common/HostIdentity.h"
#include "wrappers/common/testing/WrapperBundles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using wrappers::test::HostApplication;

struct HostCase {
    HostApplication host;
    const char* vendor;
    const char* product;
    int32_t version;
};

TEST(HostIdentity, VendorProductAndVersionOfTheMainBundle)
{
    // The vendor is the second dotted part of the identifier (org.test.host gives test), the whole
    // identifier when it has no dot, or a fixed name when it is empty. The product is the bundle's
    // name, then the identifier, then a fixed name.
    const HostCase cases[] = {
        {{"com.apple.garageband", "1.0.1", "GarageBand"}, "apple", "GarageBand", 1010},
        {{"de.emagic.Logic", "6.4.5", ""}, "emagic", "de.emagic.Logic", 6450},
        {{"SoloHost", "10.2.0", "Solo"}, "SoloHost", "Solo", 10200},
        {{"", "", "Nameless"}, "Morvex", "Nameless", 0},
        {{"", "", ""}, "Morvex", "AUWrapper", 0},
        // Not of the packed form: read from the text.
        {{"org.test.host", "1.10", "T"}, "test", "T", 1100},
        {{"org.test.host", "1.2.3.4", "T"}, "test", "T", 1230},
        {{"org.test.host", "beta", "T"}, "test", "T", 0},
    };
    for (const HostCase& test : cases) {
        SCOPED_TRACE(test.host.identifier + " " + test.host.version);
        // The bundle must be in place before the first lookup, as the identity is read from the
        // process's current main bundle and changes with each row.
        platform::test::TempRoot root;
        wrappers::test::InstallMainBundle(test.host);
        char text[wrappers::kHostTextSize];
        EXPECT_EQ(wrappers::HostVendorString(text), 1);
        EXPECT_STREQ(text, test.vendor);
        EXPECT_EQ(wrappers::HostProductString(text), 1);
        EXPECT_STREQ(text, test.product);
        EXPECT_EQ(wrappers::HostVendorVersion(), test.version);
    }
}

TEST(HostIdentity, VersionTexts)
{
    // The parts weigh 1000, 100 and 10, so 1.2.3 gives 1230. A two-digit minor part counts by its
    // first digit: 1.10 gives 1100, not 2000. An empty part ends the reading, so the 5 of 2..5
    // adds nothing.
    const std::pair<const char*, int32_t> cases[] = {
        {"1.2.3", 1230}, {"10.2", 10200}, {"1.10", 1100}, {"6.4.4", 6440}, {"", 0}, {"2..5", 2000}, {"3.", 3000},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(wrappers::VersionTextValue(text), value) << text;
}

TEST(FourCharCode, FirstCharacterInTheTopByte)
{
    // The characters are 61, 75, 6D and 75 in hex, read from the top byte down; the second check
    // turns a code back into its text.
    static_assert(wrappers::MakeFourCC("aumu") == 0x61756D75);
    EXPECT_EQ(wrappers::FourCCText(wrappers::MakeFourCC("Mrvx")), "Mrvx");
}

} // namespace
