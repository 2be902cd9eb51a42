#pragma once
// Carbon controls of a window, found by their identifier: static texts
// (one or several lines), push buttons that send a command, progress bars
// (value, range, indeterminate, animating) and image views. The controls
// draw themselves into the window's content picture whenever one changes.
// Windows get their controls from an interface description (Nib.h).
#include "platform/carbon/CGImage.h"
#include "platform/carbon/MacWindows.h"

#include <string>

extern "C" {

typedef struct OpaqueControlRef* ControlRef;
typedef ControlRef HIViewRef;

struct ControlID {
    OSType signature;
    SInt32 id;
};

typedef SInt16 ControlPartCode;
enum : SInt16 { kControlEntireControl = 0 };

typedef OSType ResType;
enum : OSType {
    kControlStaticTextCFStringTag = 0x63667374,      // 'cfst': CFStringRef
    kControlEditTextCFStringTag = 0x63667374,        // 'cfst': an edit field's text
    kControlStaticTextIsMultilineTag = 0x7374696D,   // 'stim': Boolean
    kControlProgressBarIndeterminateTag = 0x696E6465, // 'inde': Boolean
    kControlProgressBarAnimatingTag = 0x616E696D,    // 'anim': Boolean
};
enum : OSStatus { errUnknownControl = -30584, errDataNotSupported = -4206, errDataSizeMismatch = -30583 };

// The control of the window with that signature and number.
[[nodiscard]] OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl);
// Control data by tag: a static text's CFString (copied) and its multi-line
// setting, a progress bar's indeterminate and animating settings.
[[nodiscard]] OSStatus SetControlData(ControlRef control, ControlPartCode part, ResType tag, Size size, const void* data);
[[nodiscard]] OSStatus GetControlData(ControlRef control, ControlPartCode part, ResType tag, Size bufferSize, void* outBuffer,
                        Size* outActualSize);
void SetControl32BitValue(ControlRef control, SInt32 value);
SInt32 GetControl32BitValue(ControlRef control);
void SetControl32BitMinimum(ControlRef control, SInt32 minimum);
void SetControl32BitMaximum(ControlRef control, SInt32 maximum);
// A push button's title.
[[nodiscard]] OSStatus SetControlTitleWithCFString(ControlRef control, CFStringRef title);
// The keyboard focus of a window (one control at a time) and a control's
// activation.
[[nodiscard]] OSStatus SetKeyboardFocus(WindowRef window, ControlRef control, ControlPartCode part);
[[nodiscard]] OSStatus GetKeyboardFocus(WindowRef window, ControlRef* outControl);
[[nodiscard]] OSStatus ActivateControl(ControlRef control);
// An image view's picture (retained) and opacity (0..1).
[[nodiscard]] OSStatus HIImageViewSetImage(HIViewRef view, CGImageRef image);
[[nodiscard]] OSStatus HIImageViewSetAlpha(HIViewRef view, float alpha);

} // extern "C"

namespace platform::carbon {

enum class ControlKind { StaticText, EditText, PushButton, ProgressBar, ImageView };

// What a control is made of (the interface description's entry).
struct ControlDescription {
    ControlKind kind = ControlKind::StaticText;
    ControlID id{};
    Rect bounds{}; // window content coordinates
    std::string text; // a text's content, a button's title
    UInt32 command = 0; // a button's command
    SInt32 minimum = 0, maximum = 100, value = 0;
    bool indeterminate = false;
    bool multiline = false;
};

// Adds a control to a window (the description reader's entry point).
ControlRef AddControl(WindowRef window, const ControlDescription& desc);

// What tests read back: a text's or title's content (UTF-8), the settings.
struct ControlState {
    ControlKind kind;
    std::string text;
    SInt32 value, minimum, maximum;
    bool indeterminate, animating, multiline;
    bool hasImage;
    float alpha;
    bool active;
};
[[nodiscard]] bool GetControlState(ControlRef control, ControlState* state);
// Clicks a push button: its command goes to the window's queue (as a click
// in the window would).
[[nodiscard]] OSStatus PostControlHit(ControlRef control);
// The user typed into an edit field: its text becomes `utf8`.
[[nodiscard]] OSStatus TypeText(ControlRef control, const std::string& utf8);

} // namespace platform::carbon
