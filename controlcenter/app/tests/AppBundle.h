#pragma once
// Test support: the application's committed resources copied into a bundle
// below a temporary root, made the main and the code's bundle, and firmware
// packages from the test builder in the common folder.
#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "platform/carbon/Dialogs.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace apptest {

using namespace talvo::test;

inline const std::string kBundle = "/Applications/Talvo Control Center.app";
inline const std::string kPayload = "/Library/Application Support/Morvex Music/Talvo ZN/Common/firmware.bin";

inline std::string Source(const std::string& relative)
{
    std::ifstream in(std::string(TALVO_CC_BUNDLE_SOURCE) + "/" + relative, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline std::string ModelImage(uint32_t build, const char* version)
{
    ProductImageBuilder image;
    image.AddBank('F', 0, FirmwareHeaderBank(build, version), BankForm::Records);
    return image.Bytes();
}

inline std::string GoodPackage()
{
    FirmwarePackageBuilder package;
    package.AddEntry("tzn.bin", ModelImage(389, "4.1.3 (ZNOS)"))
        .AddEntry("tzn_mirel.bin", ModelImage(130, "2.0.1 (Mirel)"))
        .AddEntry("tzn_2.bin", ModelImage(1000, "5.0.2 (ZN2)"))
        .AddEntry("lcd_connected_000.bin", Frame(0x22));
    return package.Bytes();
}

class AppBundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* file : {"Contents/Info.plist", "Contents/Resources/Engine.xml", "Contents/Resources/Editor.xml",
                                 "Contents/Resources/MainWindow.nib", "Contents/Resources/TCC.png"})
            ASSERT_TRUE(root.WriteFile(kBundle + "/" + file, Source(file))) << file;
        platform::cf::SetMainBundlePath(kBundle);
        platform::carbon::TakeShownAlerts();
    }
    std::vector<std::string> AlertTitles()
    {
        std::vector<std::string> titles;
        for (const auto& alert : platform::carbon::TakeShownAlerts())
            titles.push_back(alert.title);
        return titles;
    }

    platform::test::TempRoot root;
    platform::log::Capture log;
    bool made = root.WriteFile(kBundle + "/Contents/PkgInfo", "APPL????");
    Morvex::IO::test::ScopedThisBundle bundle{kBundle};
};

} // namespace apptest
