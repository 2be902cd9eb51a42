/*
 * Plays the save and open choosers from a script instead of a window. runModal copies the panel's
 * settings into a ShownPanel, Run records it and takes the next queued answer, and a confirmed
 * answer is written back into the panel's fields. Save and open panels share one queue and one
 * record, which have no lock.
 */
#include "platform/cocoa/NSSavePanel.h"
#include "platform/cocoa/ModalWindows.h"
#include "platform/cocoa/PanelScript.h"
#include "platform/cocoa/ScriptedUser.h"

namespace {

using platform::cocoa::script::PanelAnswer;
using platform::cocoa::script::ShownPanel;

using PanelUser = platform::cocoa::ScriptedUser<PanelAnswer, ShownPanel>;

PanelUser& User()
{
    static PanelUser user;
    return user;
}

ShownPanel Describe(const NSSavePanel& panel)
{
    ShownPanel shown;
    shown.title = panel.title();
    shown.prompt = panel.prompt();
    shown.directory = panel.directory();
    shown.name = panel.nameFieldStringValue();
    shown.types = panel.allowedFileTypes();
    return shown;
}

// Records the panel and takes the user's answer; a cancel when none is queued.
PanelAnswer Run(ShownPanel shown)
{
    platform::cocoa::NoteModalWindowOpened();
    // Recorded before the answer is taken, so cancelled panels are listed too.
    User().shown.push_back(std::move(shown));
    return User().Next(PanelAnswer{});
}

} // namespace

NSInteger NSSavePanel::runModal()
{
    PanelAnswer answer = Run(Describe(*this));
    if (!answer.confirm)
        return NSModalResponseCancel;
    // Empty answers keep what was shown: folder "/a" and name "b", answered with only the name
    // "c", give the path "/a/c".
    if (!answer.directory.empty())
        mDirectory = answer.directory;
    if (!answer.name.empty())
        mName = answer.name;
    return NSModalResponseOK;
}

std::string NSSavePanel::path() const
{
    return mDirectory + "/" + mName;
}

NSInteger NSOpenPanel::runModal()
{
    // Describe fills the part common to both choosers and leaves the open-panel flags false, as a
    // save panel records them.
    ShownPanel shown = Describe(*this);
    shown.open = true;
    shown.canChooseFiles = mCanChooseFiles;
    shown.canChooseDirectories = mCanChooseDirectories;
    shown.multiple = mMultiple;
    PanelAnswer answer = Run(std::move(shown));
    // Cleared before the cancel check, so a cancelled run does not keep the files of an earlier
    // OK.
    mPaths.clear();
    if (!answer.confirm)
        return NSModalResponseCancel;
    if (!answer.directory.empty())
        mDirectory = answer.directory;
    mPaths = answer.files;
    // With multiple selection off, an answer of two files keeps the first.
    if (!mMultiple && mPaths.size() > 1)
        mPaths.resize(1);
    return NSModalResponseOK;
}

namespace platform::cocoa::script {

void QueuePanelAnswer(const PanelAnswer& answer)
{
    User().answers.push_back(answer);
}

// Refers to the live record: later panels add to it and ResetPanels empties it.
const std::vector<ShownPanel>& ShownPanels()
{
    return User().shown;
}

void ResetPanels()
{
    User().Reset();
}

} // namespace platform::cocoa::script
