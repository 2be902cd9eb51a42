#pragma once
// Cocoa alerts for the message boxes: shown modally or as a sheet on the
// application's main window. Main thread only.
#include "plugin/shell/HelpCallback.h"

namespace Morvex::Cocoa {

// One shown alert with its delegates; released with DeleteAlert.
struct Alert;
using AlertRef = Alert*;

// Button results: 1 first, 0 second, 2 third, 3 none (sheet still open or
// an unexpected return code); plus kDontShowAgainBit when a shown check box
// ended ticked.
constexpr int kResultFirst = 1;
constexpr int kResultSecond = 0;
constexpr int kResultThird = 2;
constexpr int kResultNone = 3;
constexpr int kDontShowAgainBit = 0x400;

// Shows an alert. Empty or null texts leave out the hint, the title, the
// check box and each button. type: 3 critical, 2 warning, 0 and 1
// informational, others the default style. defaultButton: 0..2.
// Modal: *checkBoxState (in/out) and *result are set when the alert ends.
// Sheet: *result is 3 now; when the sheet ends it becomes the button's
// result, plus kDontShowAgainBit when the check box is shown and on; result
// must stay valid until then or until the alert is deleted.
AlertRef ShowAlert(const char* text, const char* hint, const char* title, int type, bool* checkBoxState,
                   const char* checkBoxText, const char* firstButton, const char* secondButton,
                   const char* thirdButton, int defaultButton, HelpCallback* help, bool modal, int* result);
// Ends the alert's sheet with the first button's return code.
void CloseAlert(AlertRef alert);
// Releases the alert; an open sheet ends without reporting.
void DeleteAlert(AlertRef alert);

} // namespace Morvex::Cocoa
