/*
 * Drives alerts and file choosers with scripted answers and checks what they report. Each test
 * first resets the script it uses, since queued answers and records are shared by the whole
 * process. The sheet test follows one alert from opening through endSheet to its delegate; the
 * others run windows modally and read their state back.
 */
#include "platform/cocoa/AlertScript.h"
#include "platform/cocoa/NSApplication.h"
#include "platform/cocoa/NSSavePanel.h"
#include "platform/cocoa/PanelScript.h"

#include <gtest/gtest.h>

namespace {

namespace script = platform::cocoa::script;

struct SheetEnd : NSAlertDelegate {
    NSAlert* alert = nullptr;
    // -1 stands for "not called yet", which the test checks while the sheet is still open.
    NSInteger code = -1;
    void* context = nullptr;
    void alertDidEnd(NSAlert* a, NSInteger returnCode, void* contextInfo) override
    {
        alert = a;
        code = returnCode;
        context = contextInfo;
    }
};

TEST(CocoaAlert, SheetStaysOpenUntilEndedAndReportsToItsDelegate)
{
    script::ResetAlerts();
    NSAlert alert;
    alert.addButtonWithTitle("A");
    SheetEnd end;
    int context = 0;
    alert.beginSheetModalForWindow(nullptr, &end, &context);
    EXPECT_TRUE(alert.window()->isSheet());
    EXPECT_EQ(end.code, -1);
    // The alert was given one button, yet the second button's code is passed: the delegate must
    // receive exactly the code given to endSheet.
    NSApplication::sharedApplication()->endSheet(alert.window(), NSAlertSecondButtonReturn);
    EXPECT_EQ(end.alert, &alert);
    EXPECT_EQ(end.code, NSAlertSecondButtonReturn);
    EXPECT_EQ(end.context, &context);
    EXPECT_FALSE(alert.window()->isSheet());
    EXPECT_FALSE(script::AnswerOpenSheet({})) << "an ended sheet cannot be answered again";
    ASSERT_EQ(script::ShownAlerts().size(), 1u);
    EXPECT_TRUE(script::ShownAlerts()[0].sheet);
}

TEST(CocoaAlert, SuppressionAnswerAppliesOnlyWhenTheBoxIsShown)
{
    script::ResetAlerts();
    for (bool shows : {false, true}) {
        NSAlert alert;
        alert.setShowsSuppressionButton(shows);
        // The same answer is queued in both rounds, so only the visibility of the box can change
        // the resulting state.
        script::QueueAlertAnswer({NSAlertFirstButtonReturn, true, false});
        EXPECT_EQ(alert.runModal(), NSAlertFirstButtonReturn);
        EXPECT_EQ(alert.suppressionButton()->state(), shows ? NSOnState : NSOffState) << shows;
    }
}

TEST(CocoaPanels, UnansweredPanelIsCancelledAndSinglePickKeepsOneFile)
{
    script::ResetPanels();
    NSOpenPanel unanswered;
    // Nothing is queued, so Run falls back to a default PanelAnswer, whose confirm is false.
    EXPECT_EQ(unanswered.runModal(), NSModalResponseCancel);

    NSOpenPanel single;
    single.setAllowsMultipleSelection(false);
    // Two files for a panel that allows one: runModal must cut the list to "/Users/u/a".
    script::QueuePanelAnswer({true, "/Users/u", "", {"/Users/u/a", "/Users/u/b"}});
    EXPECT_EQ(single.runModal(), NSModalResponseOK);
    EXPECT_EQ(single.paths(), std::vector<std::string>{"/Users/u/a"});
    EXPECT_EQ(single.directory(), "/Users/u");
    // The cancelled panel counts as shown, hence two.
    EXPECT_EQ(script::ShownPanels().size(), 2u);
}

} // namespace
