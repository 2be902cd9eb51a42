/*
 * Runs Morvex::MsgBox against a scripted alert layer: a test queues the answer the alert will
 * give, runs the box, then compares the returned number and the alert recorded as shown. That
 * number joins the button (1 first, 0 second, 2 third, 3 for no usable answer) with 1024 when the
 * check box is ticked. Sheets are answered after they open instead. CWarningPreference sits on top
 * and keeps the tick in a preference object, which skips the box next time. Queue and record are
 * shared state, so SetUp resets them before each test.
 */
#include "plugin/shell/MsgBox.h"
#include "plugin/shell/WarningPreference.h"
#include "plugin/shell/PlugInPreferences.h"
#include "plugin/editor/KPreferenceObject.h"
#include "drivers/common/DriverIdentifiers.h"
#include "platform/cocoa/AlertScript.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

namespace script = platform::cocoa::script;
using Morvex::MsgBox;
using Strings = std::vector<std::string>;

class MsgBoxTest : public ::testing::Test {
protected:
    void SetUp() override { script::ResetAlerts(); }
    // Call it only after an alert was shown: back() on an empty list is undefined behaviour.
    const script::ShownAlert& Last() const { return script::ShownAlerts().back(); }
};

TEST_F(MsgBoxTest, EachButtonSetShowsItsButtonsAndMapsTheAnswer)
{
    // Sets 0, 1 and 2 bring their own texts, 5 and 7 take the caller's. Set 0 still accepts a
    // cancel text, giving Ok and Later, but drops the default and other texts. A ticked No yields
    // 0 + 1024 = 1024, a ticked first button 1 + 1024 = 1025, and the unknown code 999 yields 3.
    struct Case {
        const char* what;
        int buttons;
        const char* defaultText;
        const char* cancelText;
        const char* otherText;
        script::AlertAnswer answer;
        Strings shown;
        int result;
    } cases[] = {
        {"ok", 0, nullptr, nullptr, nullptr, {NSAlertFirstButtonReturn}, {"Ok"}, 1},
        {"ok with a cancel text", 0, "Ignored", "Later", "Gone", {NSAlertSecondButtonReturn}, {"Ok", "Later"}, 0},
        {"ok cancel", 1, nullptr, nullptr, nullptr, {NSAlertSecondButtonReturn}, {"Ok", "Cancel"}, 0},
        {"yes no, no ticked", 2, nullptr, nullptr, nullptr, {NSAlertSecondButtonReturn, true}, {"Yes", "No"}, 1024},
        {"yes no, yes", 2, nullptr, nullptr, nullptr, {NSAlertFirstButtonReturn, false}, {"Yes", "No"}, 1},
        {"given texts, third", 5, "Use Stereo", "Cancel", "More", {NSAlertThirdButtonReturn}, {"Use Stereo", "Cancel", "More"}, 2},
        {"given texts, ticked first", 5, "Use Stereo", "Cancel", nullptr, {NSAlertFirstButtonReturn, true}, {"Use Stereo", "Cancel"}, 1025},
        {"empty texts are left out", 7, "Only", "", nullptr, {NSAlertFirstButtonReturn}, {"Only"}, 1},
        {"unexpected return code", 1, nullptr, nullptr, nullptr, {999}, {"Ok", "Cancel"}, 3},
    };
    for (const Case& c : cases) {
        MsgBox box("Title", "Text", nullptr, 2, c.buttons, true, c.defaultText, c.cancelText, c.otherText);
        // Queued before the run, because RunModal comes back only when the alert has been
        // answered.
        script::QueueAlertAnswer(c.answer);
        EXPECT_EQ(box.RunModal(), c.result) << c.what;
        EXPECT_EQ(box.GetReturnValue(), c.result) << c.what;
        EXPECT_EQ(Last().buttons, c.shown) << c.what;
        EXPECT_EQ(Last().defaultButton, c.shown.front()) << c.what;
        EXPECT_FALSE(Last().sheet) << c.what;
    }
}

TEST_F(MsgBoxTest, TextsStyleAndCheckBoxAsShown)
{
    struct Case {
        int type;
        NSAlertStyle style;
    } styles[] = {
        {0, NSInformationalAlertStyle}, {1, NSInformationalAlertStyle}, {2, NSWarningAlertStyle},
        {3, NSCriticalAlertStyle},      {5, NSWarningAlertStyle}, // the alert's own default
    };
    for (const Case& c : styles) {
        MsgBox box("Warning", "This configuration is not supported.", "Only use it when needed.", c.type, 0, false);
        box.RunModal();
        EXPECT_EQ(Last().style, c.style) << c.type;
    }
    // Last() is now the box of type 5, the final one of the loop, so the text checks below cover
    // that box alone.
    EXPECT_EQ(Last().windowTitle, "Warning");
    EXPECT_EQ(Last().messageText, "This configuration is not supported.");
    EXPECT_EQ(Last().informativeText, "Only use it when needed.");
    EXPECT_FALSE(Last().suppressionShown);
    EXPECT_FALSE(Last().helpShown);

    // A null title and an empty detail text both come out as empty strings, and the check box
    // starts unticked.
    MsgBox bare(nullptr, "Text", "", 0, 0, true);
    bare.SetTitle(nullptr); // ignored
    bare.RunModal();
    EXPECT_EQ(Last().windowTitle, "");
    EXPECT_EQ(Last().informativeText, "");
    EXPECT_TRUE(Last().suppressionShown);
    EXPECT_EQ(Last().suppressionTitle, "Don't show again");
    EXPECT_FALSE(Last().suppressionState);
}

struct CountingHelp : Morvex::HelpCallback {
    int calls = 0;
    void ShowHelp() override { ++calls; }
};

TEST_F(MsgBoxTest, HelpButtonCallsTheCallback)
{
    CountingHelp help;
    MsgBox box("T", "Text", nullptr, 1, 0, false, nullptr, nullptr, nullptr, nullptr, &help);
    // The fields are the button that ends the alert, no value for the check box, and a press of
    // Help. Help does not end the run: the callback counts one call and RunModal still returns 1
    // for the button.
    script::QueueAlertAnswer({NSAlertFirstButtonReturn, std::nullopt, true});
    EXPECT_EQ(box.RunModal(), 1);
    EXPECT_TRUE(Last().helpShown);
    EXPECT_EQ(help.calls, 1);
}

// The callback deletes the box while its RunModal is still on the stack, so after ShowHelp the run
// must not touch a member of the box. The result has to survive without it: second button 0 plus
// the tick's 1024 gives 1024.
TEST_F(MsgBoxTest, BoxDeletedByItsOwnHelpCallbackFinishesTheRun)
{
    struct DeletingHelp : Morvex::HelpCallback {
        MsgBox* box = nullptr;
        void ShowHelp() override
        {
            delete box;
            box = nullptr;
        }
    } help;
    // Made with new because the callback deletes it. The null check at the end proves that the
    // callback did run.
    help.box = new MsgBox("T", "Text", nullptr, 1, 2, true, nullptr, nullptr, nullptr, nullptr, &help);
    script::QueueAlertAnswer({NSAlertSecondButtonReturn, true, true});
    EXPECT_EQ(help.box->RunModal(), 1024);
    EXPECT_EQ(help.box, nullptr);
}

TEST_F(MsgBoxTest, SheetReturnsAtOnceAndDeliversTheResultWhenItEnds)
{
    MsgBox box("T", "Text", nullptr, 2, 2, true);
    box.RunModeless();
    // While the sheet is open the value is 3, the same number an unknown return code gives, so 3
    // must not be read as a button.
    EXPECT_EQ(box.GetReturnValue(), 3);
    EXPECT_TRUE(Last().sheet);
    ASSERT_TRUE(script::AnswerOpenSheet({NSAlertSecondButtonReturn, true}));
    EXPECT_EQ(box.GetReturnValue(), 1024);

    // Takes back the tick left by the first sheet. Close then yields 1, the plain first-button
    // value, where a remaining tick would call for 1025.
    box.SetDontShowAgain(false);
    box.RunModeless();
    EXPECT_EQ(box.GetReturnValue(), 3);
    box.Close();
    EXPECT_EQ(box.GetReturnValue(), 1);
    EXPECT_FALSE(script::AnswerOpenSheet({})) << "Close ended the sheet";

    // A box deleted while its sheet is open leaves nothing to end.
    auto gone = std::make_unique<MsgBox>("T", "Text", nullptr, 2, 0, false);
    gone->RunModeless();
    gone.reset();
    EXPECT_FALSE(script::AnswerOpenSheet({}));
}

// The "Don't show again" choice in the plug-in's preference object.
class WarningPreferenceTest : public MsgBoxTest {
protected:
    static std::string PrefsFile() { return std::string("/Users/tester/Library/Preferences/") + kTalvoPlugInPreferenceDomain + ".plist"; }
    // The preference object as a plug-in life starts with it.
    static std::unique_ptr<KPreferenceObject> Preferences()
    {
        auto preferences = std::make_unique<KPreferenceObject>(kTalvoPlugInPreferenceDomain);
        registerPlugInPreferences(*preferences);
        return preferences;
    }
    // A fixture member, so it outlives the preference objects local to a test, which still write
    // their file when they are destroyed.
    platform::test::TempRoot root;
};

TEST_F(WarningPreferenceTest, TickedBoxIsStoredAndNotShownAgain)
{
    auto preferences = Preferences();
    CWarningPreference warning(*preferences, "ShowInputWarning");
    // Built without a check box (the false argument). CWarningPreference::RunModal turns it on, as
    // the suppressionShown check below shows.
    MsgBox box("Warning", "About the 3 Outs / 1 Input mode", nullptr, 1, 0, false);

    script::QueueAlertAnswer({NSAlertFirstButtonReturn, false});
    EXPECT_EQ(warning.RunModal(box), 1) << "unticked: shown";
    EXPECT_TRUE(Last().suppressionShown);
    EXPECT_TRUE(warning.IsEnabled());

    script::QueueAlertAnswer({NSAlertFirstButtonReturn, true});
    EXPECT_EQ(warning.RunModal(box), 1025);
    EXPECT_FALSE(warning.IsEnabled());
    EXPECT_FALSE(preferences->getBoolProperty("ShowInputWarning")) << "the object holds the choice";
    EXPECT_EQ(script::ShownAlerts().size(), 2u);

    // A new CWarningPreference on the same object finds the choice under its key. The -1 says that
    // no box was shown and cannot be mistaken for one of the box's own results.
    EXPECT_EQ(CWarningPreference(*preferences, "ShowInputWarning").RunModal(box), -1);
    EXPECT_EQ(script::ShownAlerts().size(), 2u) << "not shown the third time";
    EXPECT_TRUE(CWarningPreference(*preferences, "ShowIOConfigWarning").IsEnabled()) << "other keys untouched";

    // Read while the preference object is still alive: the choice reaches the file at once and
    // does not wait for the write at the object's end.
    const std::string stored = root.ReadFile(PrefsFile());
    EXPECT_NE(stored.find("<key>ShowInputWarning</key>"), std::string::npos) << stored;
    EXPECT_NE(stored.find("<false/>"), std::string::npos) << stored;

    // The object writes everything back when the plug-in ends: the choice
    // survives that and the next life.
    preferences.reset();
    EXPECT_FALSE(CWarningPreference(*Preferences(), "ShowInputWarning").IsEnabled());
}

TEST_F(WarningPreferenceTest, ChoiceWrittenElsewhereIsHonouredOnRead)
{
    // The file is in place before Preferences() makes the object that reads it. A stored false
    // suppresses the box and a stored true leaves the warning on.
    ASSERT_TRUE(root.WriteFile(PrefsFile(),
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<plist version=\"1.0\"><dict>"
                               "<key>ShowFL10StereoWarning</key><false/>"
                               "<key>ShowInputWarning</key><true/>"
                               "<key>ShowOddBufferWarning</key><string>no</string>"
                               "</dict></plist>\n"));
    auto preferences = Preferences();
    MsgBox box("T", "Text", nullptr, 2, 5, false, "Use Stereo", "Cancel");
    EXPECT_EQ(CWarningPreference(*preferences, "ShowFL10StereoWarning").RunModal(box), -1);
    EXPECT_TRUE(script::ShownAlerts().empty());
    EXPECT_TRUE(CWarningPreference(*preferences, "ShowInputWarning").IsEnabled());
    EXPECT_TRUE(CWarningPreference(*preferences, "ShowOddBufferWarning").IsEnabled())
        << "a value of the wrong type keeps it on";
}

} // namespace
