#pragma once
// Carbon standard alerts: the stop, note and caution alerts run modally
// with a title and a text. Here the user's answer is scripted: a test
// queues the buttons to press; an alert without a queued answer is answered
// with its default button (OK, 1). Every alert shown is recorded.
#include "platform/carbon/CarbonEvents.h"
#include "platform/corefoundation/CFString.h"

#include <string>
#include <vector>

extern "C" {

typedef struct OpaqueDialogPtr* DialogRef;
typedef SInt16 DialogItemIndex;
typedef SInt16 AlertType;
enum : SInt16 { kAlertStopAlert = 0, kAlertNoteAlert = 1, kAlertCautionAlert = 2 };
enum : SInt16 { kAlertStdAlertOKButton = 1, kAlertStdAlertCancelButton = 2 };
typedef void* ModalFilterUPP;

// Makes the alert (params are not needed by any caller and must be null).
[[nodiscard]] OSStatus CreateStandardAlert(AlertType type, CFStringRef error, CFStringRef explanation, const void* params,
                             DialogRef* outAlert);
// Shows it, answers the button hit and disposes of it.
[[nodiscard]] OSStatus RunStandardAlert(DialogRef alert, ModalFilterUPP filter, DialogItemIndex* outItemHit);

} // extern "C"

namespace platform::carbon {

struct ShownAlert {
    AlertType type;
    std::string title;
    std::string text;
    DialogItemIndex answer;
};

// The button the next alert is answered with (queued in order).
void QueueAlertAnswer(DialogItemIndex item);
// The alerts shown since the last call, and clears the record.
std::vector<ShownAlert> TakeShownAlerts();

} // namespace platform::carbon
