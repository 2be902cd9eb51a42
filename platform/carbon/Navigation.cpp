/*
 * Stands in for file dialogs by taking their answers from a script instead of a user. Create
 * copies what a dialog needs, and NavDialogRun records it as shown, then either delivers the first
 * queued answer or leaves the dialog open for AnswerNavDialog. Both ways end in Deliver, which
 * stores the answer, hides the sheet and calls the event procedure. The caller then reads the
 * reply, walks its selection with the AE calls, and disposes of the reply and the dialog
 * separately.
 */
#include "platform/carbon/Navigation.h"
#include "platform/system/Log.h"

#include "platform/corefoundation/CFObject.h"

#include <cstring>
#include <deque>
#include <vector>

// Owns copies of its two names and the window reference in sheet. Until answered is true, answer
// holds nothing the caller may read.
struct __NavDialog {
    NavDialogCreationOptions options{}; // its strings copied below, not kept
    std::string clientName, saveFileName;
    bool putFile = false;
    OSType fileType = 0, fileCreator = 0;
    NavEventUPP eventProc = nullptr;
    void* userData = nullptr;
    platform::carbon::NavAnswer answer;
    bool answered = false;
    WindowRef sheet = nullptr; // while run as a sheet of its parent
};

namespace {

using platform::cf::Utf8;
using platform::carbon::NavAnswer;
using platform::carbon::ShownNavDialog;

// The reply's items: FSRefs, kept by the selection's data.
struct Items {
    std::vector<FSRef> refs;
};

// Dialogs run on the main thread, as the windows they are sheets of.
std::deque<NavAnswer>& Queued()
{
    static std::deque<NavAnswer> answers;
    return answers;
}
std::vector<ShownNavDialog>& Shown()
{
    static std::vector<ShownNavDialog> shown;
    return shown;
}
int gSavesCompleted = 0;
NavDialogRef gOpen = nullptr; // the dialog waiting for its answer

[[nodiscard]] OSStatus Create(const NavDialogCreationOptions* options, bool putFile, OSType type, OSType creator,
                NavEventUPP eventProc, void* userData, NavDialogRef* outDialog)
{
    if (!options || !outDialog)
        return paramErr;
    auto* dialog = new __NavDialog();
    dialog->options = *options;
    dialog->clientName = Utf8(options->clientName);
    dialog->saveFileName = Utf8(options->saveFileName);
    // The caller's strings are not retained, so every copied reference is cleared lest it be used
    // after the caller releases it. The client and save names live on as the UTF-8 copies above.
    for (CFStringRef* string : {&dialog->options.clientName, &dialog->options.windowTitle,
                                &dialog->options.actionButtonLabel, &dialog->options.cancelButtonLabel,
                                &dialog->options.saveFileName, &dialog->options.message})
        *string = nullptr;
    dialog->putFile = putFile;
    dialog->fileType = type;
    dialog->fileCreator = creator;
    dialog->eventProc = eventProc;
    dialog->userData = userData;
    *outDialog = dialog;
    return noErr;
}

// The answer is stored first, so the event procedure can already call NavDialogGetUserAction and
// NavDialogGetReply. Clearing gOpen before the callbacks lets them run another dialog without its
// waiting state being wiped afterwards.
void Deliver(NavDialogRef dialog, const NavAnswer& answer)
{
    dialog->answer = answer;
    dialog->answered = true;
    if (gOpen == dialog)
        gOpen = nullptr;
    if (dialog->sheet)
        platform::log::LogIfRefused(HideSheetWindow(dialog->sheet), "HideSheetWindow"); // the answer closes it
    if (!dialog->eventProc)
        return;
    NavCBRec record{0, dialog, dialog->options.parentWindow, answer.action};
    // The dialog must survive this call, as it is read again for the next one. Nothing here reads
    // it after the terminate call, so the procedure may dispose of it there.
    dialog->eventProc(kNavCBUserAction, &record, dialog->userData);
    record.userAction = kNavUserActionNone;
    dialog->eventProc(kNavCBTerminate, &record, dialog->userData);
}

} // namespace

extern "C" {

OSErr AECountItems(const AEDescList* list, long* outCount)
{
    if (!list || !outCount)
        return paramErr;
    // The selection's handle points to the Items made by NavDialogGetReply; a null one, as in a
    // zeroed reply, counts as empty.
    const auto* items = static_cast<const Items*>(list->dataHandle);
    *outCount = items ? long(items->refs.size()) : 0;
    return noErr;
}

OSErr AEGetNthPtr(const AEDescList* list, long index, DescType desiredType, AEKeyword* outKeyword,
                  DescType* outType, void* dataPtr, Size maximumSize, Size* actualSize)
{
    if (!list || !dataPtr)
        return paramErr;
    const auto* items = static_cast<const Items*>(list->dataHandle);
    // Indexes start at 1: with two files, 1 and 2 are valid and 0 and 3 give errAEDescNotFound.
    if (!items || index < 1 || size_t(index) > items->refs.size())
        return errAEDescNotFound;
    // No conversion is done: the items can be had only as FSRefs, and the buffer must hold a whole
    // one.
    if (desiredType != typeFSRef || maximumSize < Size(sizeof(FSRef)))
        return errAECoercionFail;
    std::memcpy(dataPtr, &items->refs[size_t(index - 1)], sizeof(FSRef));
    if (outKeyword)
        *outKeyword = 0;
    if (outType)
        *outType = typeFSRef;
    if (actualSize)
        *actualSize = sizeof(FSRef);
    return noErr;
}

OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions* outOptions)
{
    if (!outOptions)
        return paramErr;
    std::memset(outOptions, 0, sizeof(*outOptions));
    outOptions->optionFlags = kNavDefaultNavDlogOptions;
    outOptions->location = {-1, -1};
    // Application-modal by default, so NavDialogRun asks for no parent window unless the caller
    // changes this.
    outOptions->modality = kWindowModalityAppModal;
    return noErr;
}

OSStatus NavCreatePutFileDialog(const NavDialogCreationOptions* options, OSType fileType, OSType fileCreator,
                                NavEventUPP eventProc, void* userData, NavDialogRef* outDialog)
{
    return Create(options, true, fileType, fileCreator, eventProc, userData, outDialog);
}

OSStatus NavCreateChooseFileDialog(const NavDialogCreationOptions* options, NavTypeListHandle, NavEventUPP eventProc,
                                   NavPreviewUPP, NavObjectFilterUPP, void* userData, NavDialogRef* outDialog)
{
    return Create(options, false, 0, 0, eventProc, userData, outDialog);
}

// Returns without waiting for a user. With an answer queued, the event procedure has already run
// by the time this returns, so the caller's data must be ready beforehand; otherwise it runs
// later, from AnswerNavDialog.
OSStatus NavDialogRun(NavDialogRef dialog)
{
    if (!dialog)
        return paramErr;
    const NavDialogCreationOptions& o = dialog->options;
    if (o.modality == kWindowModalityWindowModal && !IsValidWindowPtr(o.parentWindow))
        return paramErr;
    ShownNavDialog shown{dialog->putFile, o.optionFlags, dialog->clientName, dialog->saveFileName,
                         dialog->fileType, dialog->fileCreator, o.modality, o.parentWindow};
    // Recorded before any answer is looked for, so a dialog left waiting is listed too.
    Shown().push_back(shown);
    if (o.modality == kWindowModalityWindowModal && !dialog->sheet) {
        // In Carbon's order of top, left, bottom, right this is 480 wide and 300 high. AttachSheet
        // is used because ShowSheetWindow would hand the sheet to the script queue meant for other
        // sheets.
        const Rect bounds{0, 0, 300, 480};
        if (CreateNewWindow(kSheetWindowClass, 0, &bounds, &dialog->sheet) == noErr)
            platform::log::LogIfRefused(platform::carbon::AttachSheet(dialog->sheet, o.parentWindow), "AttachSheet");
    }
    if (Queued().empty()) {
        gOpen = dialog;
        return noErr;
    }
    // Copied and removed before delivery, so an event procedure that runs another dialog gets the
    // next answer and not this one again.
    const NavAnswer answer = Queued().front();
    Queued().pop_front();
    Deliver(dialog, answer);
    return noErr;
}

NavUserAction NavDialogGetUserAction(NavDialogRef dialog)
{
    return dialog && dialog->answered ? dialog->answer.action : kNavUserActionNone;
}

OSStatus NavDialogGetReply(NavDialogRef dialog, NavReplyRecord* outReply)
{
    if (!dialog || !outReply)
        return paramErr;
    // Zeroed before the check for an answer, so a reply refused for lack of one holds null handles
    // and can still go to NavDisposeReply.
    std::memset(outReply, 0, sizeof(*outReply));
    if (!dialog->answered)
        return paramErr;
    // A cancelled dialog's reply is not valid and holds nothing.
    const bool cancelled = dialog->answer.action == kNavUserActionCancel;
    outReply->validRecord = !cancelled && dialog->answer.validReply;
    // Allocated even when there are no paths, so a cancelled dialog's reply must be disposed of as
    // well.
    auto* items = new Items();
    for (const std::string& path : cancelled ? std::vector<std::string>() : dialog->answer.paths) {
        FSRef ref;
        platform::carbon::MakePathRef(path.c_str(), &ref);
        items->refs.push_back(ref);
    }
    outReply->selection = {'list', items};
    // Only put-file dialogs have a save name, and the reply owns the new string until
    // NavDisposeReply releases it.
    if (dialog->putFile)
        outReply->saveFileName =
            CFStringCreateWithCString(nullptr, dialog->answer.saveName.c_str(), kCFStringEncodingUTF8);
    return noErr;
}

OSStatus NavDisposeReply(NavReplyRecord* reply)
{
    if (!reply)
        return paramErr;
    delete static_cast<Items*>(reply->selection.dataHandle);
    // Clearing both fields makes a second disposal of the same record do nothing.
    reply->selection.dataHandle = nullptr;
    if (reply->saveFileName)
        CFRelease(reply->saveFileName);
    reply->saveFileName = nullptr;
    return noErr;
}

OSStatus NavCompleteSave(const NavReplyRecord* reply, NavTranslationOptions)
{
    // A reply from a choose-file dialog has no save name and is refused here. Nothing is written
    // to disk; the save is only counted for NavSavesCompleted.
    if (!reply || !reply->validRecord || !reply->saveFileName)
        return paramErr;
    ++gSavesCompleted;
    return noErr;
}

WindowRef NavDialogGetWindow(NavDialogRef dialog) { return dialog ? dialog->sheet : nullptr; }

void NavDialogDispose(NavDialogRef dialog)
{
    // Forgotten before the delete, so a later AnswerNavDialog answers false instead of reaching a
    // deleted dialog.
    if (gOpen == dialog)
        gOpen = nullptr;
    if (dialog && dialog->sheet)
        (void)ReleaseWindow(dialog->sheet); // ours: nothing left to undo if refused
    delete dialog;
}

} // extern "C"

namespace platform::carbon {

void QueueNavAnswer(const NavAnswer& answer) { Queued().push_back(answer); }

bool AnswerNavDialog(const NavAnswer& answer)
{
    if (!gOpen)
        return false;
    Deliver(gOpen, answer);
    return true;
}

int NavSavesCompleted() { return gSavesCompleted; }

std::vector<ShownNavDialog> TakeShownNavDialogs()
{
    std::vector<ShownNavDialog> shown;
    // Swapping hands over the list and empties it, so each call returns only the dialogs shown
    // since the one before.
    shown.swap(Shown());
    return shown;
}

} // namespace platform::carbon
