// The file dialogs with scripted answers: cancel, save as, several files.
#include "platform/carbon/Navigation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Seen {
    std::vector<NavUserAction> actions;
    std::vector<std::string> paths;
    std::string saveName;
    int terminations = 0;
};

// Any selector other than kNavCBTerminate is recorded as a user action, so the exact comparisons
// of actions in the tests also fail if a further callback arrives. Returning void is what lets the
// body use ASSERT_EQ.
void Callback(NavEventCallbackMessage selector, NavCBRecPtr params, void* userData)
{
    auto* seen = static_cast<Seen*>(userData);
    if (selector == kNavCBTerminate) {
        ++seen->terminations;
        return;
    }
    seen->actions.push_back(params->userAction);
    NavReplyRecord reply;
    // A cancel ends here: its action is already recorded, but there is no reply, so nothing is
    // left to read or dispose of.
    if (NavDialogGetReply(params->context, &reply) != noErr)
        return;
    long count = 0;
    EXPECT_EQ(AECountItems(&reply.selection, &count), noErr);
    // Apple event lists count from 1, so the loop runs up to and including count.
    for (long i = 1; i <= count; ++i) {
        FSRef ref;
        ASSERT_EQ(AEGetNthPtr(&reply.selection, i, typeFSRef, nullptr, nullptr, &ref, sizeof ref, nullptr), noErr);
        UInt8 path[1024];
        ASSERT_EQ(FSRefMakePath(&ref, path, sizeof path), noErr);
        seen->paths.push_back(reinterpret_cast<char*>(path));
    }
    if (reply.saveFileName) {
        char name[256];
        EXPECT_TRUE(CFStringGetCString(reply.saveFileName, name, sizeof name, kCFStringEncodingUTF8));
        seen->saveName = name;
        // The save is completed while the reply still exists, so this has to come before
        // NavDisposeReply. It is also the step that raises the count read through
        // NavSavesCompleted.
        EXPECT_EQ(NavCompleteSave(&reply, kNavTranslateInPlace), noErr);
    }
    EXPECT_EQ(NavDisposeReply(&reply), noErr);
}

// Creates the dialog without running it. The caller disposes of it and keeps seen alive until
// then, since the callback writes through that address.
NavDialogRef Choose(Seen& seen, NavDialogOptionFlags flags)
{
    NavDialogCreationOptions options;
    EXPECT_EQ(NavGetDefaultDialogCreationOptions(&options), noErr);
    options.optionFlags = flags;
    NavDialogRef dialog = nullptr;
    EXPECT_EQ(NavCreateChooseFileDialog(&options, nullptr, Callback, nullptr, nullptr, &seen, &dialog), noErr);
    return dialog;
}

TEST(Navigation, ChooseFileReportsEveryItemInOrder)
{
    Seen seen;
    // Queued before the run, the answer is delivered inside NavDialogRun, so the results can be
    // checked as soon as it returns.
    platform::carbon::QueueNavAnswer({kNavUserActionChoose, {"/a/one.bin", "/b/two.bin", "/three.bin"}, ""});
    NavDialogRef dialog = Choose(seen, kNavDefaultNavDlogOptions);
    ASSERT_EQ(NavDialogRun(dialog), noErr);
    EXPECT_EQ(seen.actions, std::vector<NavUserAction>{kNavUserActionChoose});
    EXPECT_EQ(seen.paths, (std::vector<std::string>{"/a/one.bin", "/b/two.bin", "/three.bin"}));
    // Checked before the disposal, so the termination belongs to the answer and not to
    // NavDialogDispose.
    EXPECT_EQ(seen.terminations, 1);
    EXPECT_EQ(NavDialogGetUserAction(dialog), kNavUserActionChoose);
    NavDialogDispose(dialog);
    const auto shown = platform::carbon::TakeShownNavDialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].putFile);
    EXPECT_EQ(shown[0].optionFlags, kNavDefaultNavDlogOptions);
}

TEST(Navigation, CancelHasNoReplyAndALaterAnswerReachesAnOpenDialog)
{
    Seen seen;
    NavDialogRef dialog = Choose(seen, 0x64);
    // With no answer queued, the run still returns noErr and leaves the dialog open.
    ASSERT_EQ(NavDialogRun(dialog), noErr);
    EXPECT_TRUE(seen.actions.empty()); // open until the user answers
    ASSERT_TRUE(platform::carbon::AnswerNavDialog({kNavUserActionCancel, {}, ""}));
    EXPECT_EQ(seen.actions, std::vector<NavUserAction>{kNavUserActionCancel});
    EXPECT_TRUE(seen.paths.empty());
    // The first answer closed the dialog, so a second one finds none to take it.
    EXPECT_FALSE(platform::carbon::AnswerNavDialog({kNavUserActionCancel, {}, ""}));
    NavDialogDispose(dialog);
    // Clears the record of shown dialogs, as later tests expect exactly one entry or none.
    platform::carbon::TakeShownNavDialogs();
}

TEST(Navigation, SaveAsGivesTheFolderAndTheTypedName)
{
    Seen seen;
    NavDialogCreationOptions options;
    EXPECT_EQ(NavGetDefaultDialogCreationOptions(&options), noErr);
    options.saveFileName = CFStringCreateWithCString(nullptr, "Untitled.x", kCFStringEncodingUTF8);
    NavDialogRef dialog = nullptr;
    ASSERT_EQ(NavCreatePutFileDialog(&options, 'TDB ', 'MrvX', Callback, &seen, &dialog), noErr);
    // The test gives up its reference before the run, so the dialog has to keep the name itself;
    // the check for "Untitled.x" below relies on that.
    CFRelease(options.saveFileName);
    // The count runs on through the whole process, so the test compares the difference.
    const int saves = platform::carbon::NavSavesCompleted();
    platform::carbon::QueueNavAnswer({kNavUserActionSaveAs, {"/Users/me/Desktop"}, "mine.x"});
    ASSERT_EQ(NavDialogRun(dialog), noErr);
    // A save reports the folder as its selection and the typed name separately; the two are not
    // joined into one path.
    EXPECT_EQ(seen.paths, std::vector<std::string>{"/Users/me/Desktop"});
    EXPECT_EQ(seen.saveName, "mine.x");
    EXPECT_EQ(platform::carbon::NavSavesCompleted(), saves + 1);
    NavDialogDispose(dialog);
    const auto shown = platform::carbon::TakeShownNavDialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].putFile);
    EXPECT_EQ(shown[0].saveFileName, "Untitled.x");
    EXPECT_EQ(shown[0].fileType, OSType('TDB '));
    EXPECT_EQ(shown[0].fileCreator, OSType('MrvX'));
}

// A window-modal dialog needs its parent; run, it is a sheet of the parent
// until the user answers.
TEST(Navigation, AWindowModalDialogIsASheetOfItsParentUntilTheAnswer)
{
    Seen seen;
    NavDialogCreationOptions options;
    EXPECT_EQ(NavGetDefaultDialogCreationOptions(&options), noErr);
    options.modality = kWindowModalityWindowModal;
    NavDialogRef dialog = nullptr;
    ASSERT_EQ(NavCreateChooseFileDialog(&options, nullptr, Callback, nullptr, nullptr, &seen, &dialog), noErr);
    // Creation accepts the missing parent; it is the run that refuses, and the dialog is then not
    // listed as shown.
    EXPECT_EQ(NavDialogRun(dialog), paramErr);
    NavDialogDispose(dialog);
    EXPECT_TRUE(platform::carbon::TakeShownNavDialogs().empty());

    Rect bounds{0, 0, 200, 300};
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &options.parentWindow), noErr);
    ASSERT_EQ(NavCreateChooseFileDialog(&options, nullptr, Callback, nullptr, nullptr, &seen, &dialog), noErr);
    ASSERT_EQ(NavDialogRun(dialog), noErr);
    WindowRef sheet = nullptr;
    EXPECT_TRUE(HIWindowIsDocumentModalTarget(options.parentWindow, &sheet));
    EXPECT_NE(sheet, nullptr);
    EXPECT_EQ(NavDialogGetWindow(dialog), sheet);
    ASSERT_TRUE(platform::carbon::AnswerNavDialog({kNavUserActionCancel, {}, ""}));
    // The answer alone frees the parent, while the dialog itself still exists.
    EXPECT_FALSE(HIWindowIsDocumentModalTarget(options.parentWindow, nullptr));
    NavDialogDispose(dialog);
    // Disposing of the dialog releases its sheet as well; from here on the pointer serves only for
    // this lookup.
    EXPECT_FALSE(IsValidWindowPtr(sheet));
    EXPECT_EQ(ReleaseWindow(options.parentWindow), noErr);
    platform::carbon::TakeShownNavDialogs();
}

} // namespace
