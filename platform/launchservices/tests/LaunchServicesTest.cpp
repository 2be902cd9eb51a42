/*
 * Tests what opening a URL records and returns, and which strings can become a URL at all.
 */
#include "platform/launchservices/LaunchServices.h"
#include "platform/corefoundation/CFString.h"

#include <gtest/gtest.h>

namespace {

CFURLRef Url(const char* text)
{
    CFStringRef string = CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII);
    CFURLRef url = CFURLCreateWithString(nullptr, string, nullptr);
    CFRelease(string);
    return url;
}

TEST(LaunchServices, RecordsTheOpenedURLAndRefusesNone)
{
    // The list is shared by the process, so entries from earlier tests would upset the comparison
    // below.
    platform::launchservices::ClearOpenedURLs();
    CFURLRef url = Url("https://example.org/a?b=1");
    ASSERT_NE(url, nullptr);
    CFURLRef launched = nullptr;
    EXPECT_EQ(LSOpenCFURLRef(url, &launched), 0);
    EXPECT_EQ(launched, url);
    EXPECT_EQ(LSOpenCFURLRef(nullptr, nullptr), kLSApplicationNotFoundErr);
    // A single entry after two calls also shows that the refused null URL was not recorded.
    EXPECT_EQ(platform::launchservices::OpenedURLs(), std::vector<std::string>{"https://example.org/a?b=1"});
    CFRelease(launched);
    CFRelease(url);
}

TEST(LaunchServices, URLsOfStringsNeedASchemeAndURLCharacters)
{
    // The refused strings lack a scheme, start it with a digit, leave it empty, or hold a raw
    // space or quote; "p%20q" passes because its space is escaped.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"http://x.org/p%20q", true}, {"mailto:a@b.org", true},  {"no scheme", false},
                 {"www.example.org", false},   {"http://a b", false},    {"1http://x", false},
                 {"http://x\"y", false},       {":nothing", false}};
    for (const Case& c : cases) {
        CFURLRef url = Url(c.text);
        EXPECT_EQ(url != nullptr, c.valid) << c.text;
        if (url) {
            // A string URL has no file path.
            UInt8 buffer[64];
            EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer)) << c.text;
            CFRelease(url);
        }
    }
}

} // namespace
