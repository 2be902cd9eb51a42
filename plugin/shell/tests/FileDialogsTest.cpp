/*
 * Drives the save and open dialogs against scripted panels, so no window appears. Each test queues
 * an answer, calls a dialog, then checks its result and what the panel was given through Last().
 * The folder buffer works both ways: it supplies the panel's starting directory and receives the
 * chosen one, so later calls in a test start from the earlier result. Panel state outlives a test,
 * which is why SetUp resets it.
 */
#include "plugin/shell/FileDialogs.h"
#include "platform/cocoa/PanelScript.h"

#include <gtest/gtest.h>

namespace {

namespace script = platform::cocoa::script;
using Morvex::Cocoa::OpenFileDialog;
using Morvex::Cocoa::SaveFileDialog;
using Strings = std::vector<std::string>;

class FileDialogsTest : public ::testing::Test {
protected:
    void SetUp() override { script::ResetPanels(); }
    // Valid only once a dialog has been shown in the current test, because back() needs a
    // non-empty list.
    const script::ShownPanel& Last() const { return script::ShownPanels().back(); }
    // Larger than the 1024-character limit, so that the limit and not the buffer cuts the long
    // folder below.
    char folder[1100] = "/Users/tester/Music";
};

TEST_F(FileDialogsTest, SaveChosenAndCancelled)
{
    script::QueuePanelAnswer({true, "/Users/tester/Desktop", "Other.mid", {}});
    EXPECT_EQ(SaveFileDialog("Save Library", "Save", folder, sizeof folder, "Bank.mid", {"mid"}), 1);
    EXPECT_STREQ(folder, "/Users/tester/Desktop");
    EXPECT_FALSE(Last().open);
    EXPECT_EQ(Last().title, "Save Library");
    EXPECT_EQ(Last().prompt, "Save");
    EXPECT_EQ(Last().directory, "/Users/tester/Music");
    EXPECT_EQ(Last().name, "Bank.mid");
    EXPECT_TRUE(Last().types.empty()) << "the save panel offers every type";

    // The refused answer still carries a directory, which proves that it is ignored on cancel.
    script::QueuePanelAnswer({false, "/Elsewhere", "", {}});
    EXPECT_EQ(SaveFileDialog("Save Library", "Save", folder, sizeof folder, "Bank.mid", {}), 0);
    EXPECT_STREQ(folder, "/Users/tester/Desktop") << "cancel changes nothing";
}

TEST_F(FileDialogsTest, OpenChosenAndCancelled)
{
    // An entry present beforehand shows that chosen files are appended, not substituted.
    Strings files{"/kept"};
    script::QueuePanelAnswer({true, "/Users/tester/Libraries", "", {"/Users/tester/Libraries/a.mid", "/Users/tester/Libraries/b.mid"}});
    EXPECT_EQ(OpenFileDialog("Open", "Load", folder, sizeof folder, files, {"mid", "syx"}, true), 1);
    EXPECT_EQ(files, (Strings{"/kept", "/Users/tester/Libraries/a.mid", "/Users/tester/Libraries/b.mid"}));
    EXPECT_STREQ(folder, "/Users/tester/Libraries");
    EXPECT_TRUE(Last().open);
    EXPECT_TRUE(Last().canChooseFiles);
    EXPECT_FALSE(Last().canChooseDirectories);
    EXPECT_TRUE(Last().multiple);
    EXPECT_EQ(Last().types, (Strings{"mid", "syx"}));
    EXPECT_EQ(Last().directory, "/Users/tester/Music");

    EXPECT_EQ(OpenFileDialog("Open", "Load", folder, sizeof folder, files, {}, false), 0) << "no answer: cancelled";
    EXPECT_EQ(files.size(), 3u);
    EXPECT_STREQ(folder, "/Users/tester/Libraries");
}

TEST_F(FileDialogsTest, LimitsOnTypesAndFolderText)
{
    Strings types;
    for (int i = 0; i < 60; ++i)
        types.push_back("t" + std::to_string(i));
    Strings files;
    // 1101 characters with the slash; 1024 of them are kept.
    const std::string longFolder = "/" + std::string(1100, 'x');
    script::QueuePanelAnswer({true, longFolder, "", {"/f"}});
    EXPECT_EQ(OpenFileDialog(nullptr, nullptr, folder, sizeof folder, files, types, false), 1);
    EXPECT_EQ(Last().types.size(), 50u);
    EXPECT_EQ(Last().types.back(), "t49");
    EXPECT_EQ(std::string(folder), longFolder.substr(0, 1024)) << "at most 1024 characters";

    // Eight bytes hold seven characters and the terminator, hence "/Users/".
    char small[8] = "/a";
    script::QueuePanelAnswer({true, "/Users/tester", "", {}});
    EXPECT_EQ(SaveFileDialog("", "", small, sizeof small, "", {}), 1);
    EXPECT_STREQ(small, "/Users/") << "never beyond the caller's buffer";
}

} // namespace
