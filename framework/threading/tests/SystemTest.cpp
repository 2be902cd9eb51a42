/*
 * Checks the system helpers against the real platform: the bundle lookup through a library loaded
 * from a bundle laid out in a temporary root, and the identifiers against getpid and a second
 * thread. The identifier type and the calendar helpers are checked by value alone.
 */
#include "cmake/BuildPaths.h"
#include "framework/threading/Guid.h"
#include "framework/threading/System.h"
#include "framework/threading/Time.h"
#include "platform/corefoundation/CFString.h"
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

// The two Copy calls hand over references that are released here; the bundle itself is only
// borrowed, so it is not released.
std::string BundlePath(CFBundleRef bundle)
{
    CFURLRef url = CFBundleCopyBundleURL(bundle);
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    char text[512] = {};
    EXPECT_TRUE(CFStringGetCString(path, text, sizeof text, kCFStringEncodingMacRoman));
    CFRelease(path);
    CFRelease(url);
    return text;
}

TEST(System, LoadedLibraryFindsItsOwnBundleNotTheHosts)
{
    platform::test::TempRoot root;
    // Gives the main bundle a path unlike the library's, so the two answers below can't be
    // confused.
    platform::cf::SetMainBundlePath("/Applications/Host.app");
    const std::string macOS = "/Library/Audio/Plug-Ins/T.bundle/Contents/MacOS";
    ASSERT_TRUE(platform::fs::MakeFolders(macOS));
    // The lookup goes by where the loaded file lies, so the library must really sit in
    // Contents/MacOS of a bundle folder.
    std::filesystem::copy_file(TEST_BUNDLE_LIBRARY, root.Host(macOS + "/T"));

    // RTLD_NOW resolves the library's functions here, so a missing one shows up in the assertion
    // below with its dlerror text.
    void* library = ::dlopen(root.Host(macOS + "/T").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto answer = reinterpret_cast<CFBundleRef (*)()>(::dlsym(library, "TestBundleRef"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(BundlePath(answer()), "/Library/Audio/Plug-Ins/T.bundle");
    // The test program itself lies in no bundle: it gets the main bundle.
    EXPECT_EQ(BundlePath(Morvex::System::GetCurrentBundleRef()), "/Applications/Host.app");
    // The library stays loaded: its bundle reference lives as long as it.
}

TEST(System, ProcessAndThreadIdentifiers)
{
    EXPECT_EQ(Morvex::System::GetCurrentProcessID(), ::getpid());
    unsigned mine = Morvex::System::GetCurrentThreadID();
    EXPECT_EQ(Morvex::System::GetCurrentThreadID(), mine);
    unsigned other = 0;
    // Joined at once, so the write to other is complete before it is read.
    std::thread([&] { other = Morvex::System::GetCurrentThreadID(); }).join();
    EXPECT_NE(other, mine);
    EXPECT_NE(other, 0u);
}

TEST(Guid, ZeroByDefaultAndCreatedValuesDiffer)
{
    using Morvex::System::Guid;
    Guid zero;
    const unsigned char none[16] = {};
    EXPECT_EQ(std::memcmp(zero.GetBytes(), none, 16), 0);
    Guid a = Guid::Create();
    Guid b = Guid::Create();
    EXPECT_NE(a, b);
    // Values are rebuilt from their raw 16 bytes, once by construction and once by assignment.
    Guid copy(a.GetBytes());
    EXPECT_EQ(copy, a);
    copy = b.GetBytes();
    EXPECT_EQ(copy, b);
}

TEST(Time, LeapYearsAndMonthLengths)
{
    // Months count from 0, so {1, 1900, 28} is February 1900: divisible by 100 but not by 400,
    // hence no leap year. {8, 2023, 30} is September.
    struct Case {
        int month;
        int year;
        int days;
    } cases[] = {{1, 2000, 29}, {1, 1900, 28}, {1, 2023, 28}, {1, 2024, 29}, {11, 1999, 31},
                 {0, 2023, 31}, {3, 2023, 30}, {8, 2023, 30}, {7, 2023, 31}};
    for (const auto& c : cases)
        EXPECT_EQ(Morvex::Time::DaysOfMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
}

} // namespace
