#pragma once
// Navigation Services: the put-file and choose-file dialogs, shown as sheets
// of a parent window, with an event callback that receives the user's action
// and reads the reply (items as file references, the save name). Apple event
// descriptor lists carry the reply's items.
//
// Here the user's answer is scripted: a test queues answers; a dialog run
// with an answer queued receives it at once (user action, then terminate),
// otherwise it stays open until AnswerNavDialog. Every dialog run is
// recorded with its options.
#include "platform/carbon/AppleEvents.h"
#include "platform/carbon/Folders.h"
#include "platform/carbon/MacWindows.h"

#include <string>
#include <vector>

extern "C" {

// Apple event descriptor lists, as the reply's selection.
enum : OSType { typeFSRef = 0x66737266 /* 'fsrf' */ };
[[nodiscard]] OSErr AECountItems(const AEDescList* list, long* outCount);
// Item index (from 1) as a value of the desired type (typeFSRef only).
[[nodiscard]] OSErr AEGetNthPtr(const AEDescList* list, long index, DescType desiredType, AEKeyword* outKeyword,
                  DescType* outType, void* dataPtr, Size maximumSize, Size* actualSize);

typedef struct __NavDialog* NavDialogRef;
typedef UInt32 NavDialogOptionFlags;
enum : UInt32 {
    kNavAllowMultipleFiles = 0x80,
    kNavDefaultNavDlogOptions = 0xE4, // the system's defaults, multiple selection among them
};
typedef UInt32 NavUserAction;
enum : UInt32 {
    kNavUserActionNone = 0,
    kNavUserActionCancel = 1,
    kNavUserActionOpen = 2,
    kNavUserActionSaveAs = 3,
    kNavUserActionChoose = 4,
};
typedef SInt32 NavEventCallbackMessage;
enum : SInt32 { kNavCBEvent = 0, kNavCBTerminate = 3, kNavCBUserAction = 12 };
typedef UInt32 NavTranslationOptions;
enum : UInt32 { kNavTranslateInPlace = 0 };

struct NavDialogCreationOptions {
    UInt16 version;
    NavDialogOptionFlags optionFlags;
    struct {
        SInt16 v, h;
    } location; // (-1, -1): chosen by the system
    CFStringRef clientName;
    CFStringRef windowTitle;
    CFStringRef actionButtonLabel;
    CFStringRef cancelButtonLabel;
    CFStringRef saveFileName;
    CFStringRef message;
    UInt32 preferenceKey;
    void* popupExtension;
    WindowModality modality;
    WindowRef parentWindow;
};

struct NavCBRec {
    UInt16 version;
    NavDialogRef context;
    WindowRef window;
    NavUserAction userAction;
};
typedef NavCBRec* NavCBRecPtr;

struct NavReplyRecord {
    UInt16 version;
    Boolean validRecord;
    AEDescList selection;
    CFStringRef saveFileName; // owned by the reply
};

typedef void (*NavEventProcPtr)(NavEventCallbackMessage selector, NavCBRecPtr params, void* userData);
typedef NavEventProcPtr NavEventUPP;
typedef void* NavPreviewUPP;
typedef void* NavObjectFilterUPP;
typedef void* NavTypeListHandle;

[[nodiscard]] OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions* outOptions);
[[nodiscard]] OSStatus NavCreatePutFileDialog(const NavDialogCreationOptions* options, OSType fileType, OSType fileCreator,
                                NavEventUPP eventProc, void* userData, NavDialogRef* outDialog);
[[nodiscard]] OSStatus NavCreateChooseFileDialog(const NavDialogCreationOptions* options, NavTypeListHandle typeList,
                                   NavEventUPP eventProc, NavPreviewUPP previewProc, NavObjectFilterUPP filterProc,
                                   void* userData, NavDialogRef* outDialog);
// Shows the dialog (a sheet of the options' parent when window-modal: a
// window of its own, attached to the parent until the user's answer).
[[nodiscard]] OSStatus NavDialogRun(NavDialogRef dialog);
// The dialog's sheet while it is run as one, else null.
WindowRef NavDialogGetWindow(NavDialogRef dialog);
NavUserAction NavDialogGetUserAction(NavDialogRef dialog);
// The reply of the user's action; the caller disposes it.
[[nodiscard]] OSStatus NavDialogGetReply(NavDialogRef dialog, NavReplyRecord* outReply);
[[nodiscard]] OSStatus NavDisposeReply(NavReplyRecord* reply);
[[nodiscard]] OSStatus NavCompleteSave(const NavReplyRecord* reply, NavTranslationOptions howToTranslate);
void NavDialogDispose(NavDialogRef dialog);

} // extern "C"

namespace platform::carbon {

struct NavAnswer {
    NavUserAction action = kNavUserActionCancel;
    std::vector<std::string> paths; // the chosen items; for a save, the folder
    std::string saveName;           // the name typed into a put-file dialog
    bool validReply = true;
};
struct ShownNavDialog {
    bool putFile;
    NavDialogOptionFlags optionFlags;
    std::string clientName;
    std::string saveFileName;
    OSType fileType, fileCreator;
    WindowModality modality;
    WindowRef parentWindow;
};

void QueueNavAnswer(const NavAnswer& answer);
// Answers the dialog that is open without an answer; false when none is.
[[nodiscard]] bool AnswerNavDialog(const NavAnswer& answer);
std::vector<ShownNavDialog> TakeShownNavDialogs();
// NavCompleteSave calls in this process.
int NavSavesCompleted();

} // namespace platform::carbon
