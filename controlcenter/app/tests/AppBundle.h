#pragma once
// Test support: the application's committed resources copied into a bundle
// below a temporary root, made the main and the code's bundle, and firmware
// packages from the test builder in the common folder.
#include "cmake/BuildPaths.h"
#include "controlcenter/app/testing/AppInstall.h"
#include "framework/resources/testing/ScopedThisBundle.h"
#include "platform/carbon/Dialogs.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace apptest {

inline std::string Source(const std::string& relative)
{
    std::ifstream in(std::string(TALVO_CC_BUNDLE_SOURCE) + "/" + relative, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class AppBundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.WriteFile(kBundle + "/Contents/Info.plist", Resource("Contents/Info.plist")));
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(TALVO_CC_BUNDLE_SOURCE) + "/Contents/Resources")) {
            const std::string file = "Contents/Resources/" + entry.path().filename().string();
            ASSERT_TRUE(root.WriteFile(kBundle + "/" + file, Resource(file))) << file;
        }
        platform::cf::SetMainBundlePath(kBundle);
        platform::carbon::TakeShownAlerts();
    }
    // A committed resource's bytes; a test may give its own.
    virtual std::string Resource(const std::string& file) const { return Source(file); }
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
