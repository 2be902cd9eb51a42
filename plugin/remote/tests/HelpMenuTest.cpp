// The help menu: the model's manuals, the installed video tutorials and the
// timing-profile entry.
#include "plugin/model/ValueList.h"
#include "plugin/remote/HelpMenu.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Checks the entries that CHelpMenu::build returns for a model number, a flag and a test of which
// video files exist. The first four tests supply that test themselves from a set of bare file
// names and compare texts, codes and indexes at fixed positions, so an entry added near the top
// shifts the expectations below it. The last one relies on the default test instead, with a video
// written to a temporary root, and then passes the entries on to a value list.
std::vector<std::string> Texts(const std::vector<HelpMenuEntry>& entries)
{
    std::vector<std::string> texts;
    for (const HelpMenuEntry& entry : entries)
        texts.push_back(entry.text);
    return texts;
}

CHelpMenu::FileCheck Installed(std::set<std::string> files)
{
    // The set is captured by value because the lambda outlives the parameter. Only the part after
    // the last slash is looked up; in a path without a slash, rfind gives npos, and adding 1 wraps
    // to 0, so the whole path is used.
    return [files](const std::string& path) { return files.count(path.substr(path.rfind('/') + 1)) > 0; };
}

// In menu order, with the "-G" that a video's text carries while its file is absent. Once the file
// is found the same text comes without it.
const std::vector<std::string> kVideoEntries = {
    "Video Tutorials/-GAbleton Live",        "Video Tutorials/-GApple Logic",
    "Video Tutorials/-GDigidesign Protools", "Video Tutorials/-GSteinberg Cubase",
    "Video Tutorials/-GTalvo Control Part 1", "Video Tutorials/-GTalvo Control Part 2",
    "Video Tutorials/-GTalvo Control Part 3"};

TEST(HelpMenu, NoVideoGivesTheDownloadEntryAndSevenDisabledVideos)
{
    const auto entries = CHelpMenu::build(0, false, Installed({}));
    const auto texts = Texts(entries);
    ASSERT_EQ(27u, entries.size());
    EXPECT_EQ("Video Tutorials/Download Video Tutorials", texts[15]);
    EXPECT_EQ(16, entries[15].code);
    // The end position 23 is exclusive, so this compares the seven entries 16 to 22.
    EXPECT_EQ(kVideoEntries, std::vector<std::string>(texts.begin() + 16, texts.begin() + 23));
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(static_cast<int>(i), entries[i].index);
    // The "-G" here comes from the false passed to build; the next test passes true and gets the
    // text without it.
    EXPECT_EQ("-GCreate timing profile", texts[25]);
    EXPECT_EQ(31, entries[25].code);
    EXPECT_EQ("Contact support", texts.back());
}

TEST(HelpMenu, DownloadEntryStaysWithOnlyTheCubaseVideo)
{
    const auto texts = Texts(CHelpMenu::build(0, true, Installed({"Talvo_ZN_Tutorial_Cubase4.mov"})));
    EXPECT_EQ("Video Tutorials/Download Video Tutorials", texts[15]);
    // Position 19 is 16 + 3, the fourth video, so the download entry still takes position 15.
    EXPECT_EQ("Video Tutorials/Steinberg Cubase", texts[19]);
    EXPECT_EQ("Create timing profile", texts[25]);
}

TEST(HelpMenu, AnyOtherVideoOrTheInstallationVideoRemovesTheDownloadEntry)
{
    for (const char* file : {"Talvo_ZN_Tutorial_TC2.mov", "Talvo_ZN_Tutorial_Installation.mov"}) {
        const auto texts = Texts(CHelpMenu::build(2, false, Installed({file})));
        // One entry fewer than the 27 of the full menu: the download entry is gone and the videos
        // move up, the first from 16 to 15.
        ASSERT_EQ(26u, texts.size()) << file;
        EXPECT_EQ("Video Tutorials/-GAbleton Live", texts[15]) << file;
    }
}

TEST(HelpMenu, EachModelListsItsOwnManualsAndIndexesGoOnAtSix)
{
    struct Case {
        int product;
        const char* quickstart;
        int code;
    };
    // Models 0 and 2 share a quickstart text and code, while model 1 has its own.
    for (const Case& c : {Case {0, "Documentation/User Manuals/Talvo ZN Quickstart", 27},
                          Case {1, "Documentation/User Manuals/Talvo ZN Mirel Quickstart", 20},
                          Case {2, "Documentation/User Manuals/Talvo ZN Quickstart", 27}}) {
        const auto entries = CHelpMenu::build(c.product, false, Installed({}));
        EXPECT_EQ(c.quickstart, entries[2].text) << c.product;
        EXPECT_EQ(c.code, entries[2].code) << c.product;
        // The tutorials start at position 6 for each of the three models, whichever manuals come
        // before them.
        EXPECT_EQ(6, entries[6].index);
        EXPECT_EQ("Documentation/Tutorials/Ableton Live Tutorial", entries[6].text) << c.product;
    }
}

TEST(HelpMenu, VideosAreLookedForInTheDocumentationFolder)
{
    // Has to exist before build runs, since the default file check looks below this root.
    platform::test::TempRoot root;
    ASSERT_TRUE(root.WriteFile("/Library/Documentation/Morvex Music/Talvo ZN/Videos/Talvo_ZN_Tutorial_Live6.mov", "v"));
    const auto entries = CHelpMenu::build(0, false);
    EXPECT_EQ("Video Tutorials/Ableton Live", entries[15].text);
    EXPECT_EQ(8, entries[15].code);

    CValueList list;
    CHelpMenu::fill(list, entries);
    // The value list must keep the count and the order, so position 15 holds the same text in
    // both.
    EXPECT_EQ(static_cast<int>(entries.size()), list.getCount());
    EXPECT_EQ("Video Tutorials/Ableton Live", list.getInstance(0)->getText(15));
}

} // namespace
