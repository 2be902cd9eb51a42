#pragma once
// Carbon windows: document windows and sheets with a title, content bounds,
// visibility, an event target and properties, and the application-modal
// run loop. A window's content is a picture (a cairo ARGB image of the
// content size) that whoever draws the window fills; tests read it back or
// write it as a PNG.
#include "platform/carbon/CarbonEvents.h"
#include "platform/corefoundation/CFString.h"

#include <functional>

extern "C" {

typedef struct OpaqueWindowPtr* WindowRef;
// A window's drawing port; each window has one for its life.
typedef struct OpaqueGrafPtr* CGrafPtr;

// Carbon order: top, left, bottom, right.
struct Rect {
    SInt16 top;
    SInt16 left;
    SInt16 bottom;
    SInt16 right;
};

typedef UInt32 WindowClass;
enum : UInt32 {
    kMovableModalWindowClass = 4,
    kDocumentWindowClass = 6,
    kSheetWindowClass = 11,
};
typedef UInt32 WindowAttributes;
enum : UInt32 {
    kWindowCloseBoxAttribute = 1u << 0,
    kWindowCollapseBoxAttribute = 1u << 3,
    kWindowOpaqueForEventsAttribute = 1u << 18,
    kWindowAsyncDragAttribute = 1u << 23,
    kWindowStandardHandlerAttribute = 1u << 25,
};
typedef UInt16 WindowRegionCode;
enum : UInt16 { kWindowStructureRgn = 32, kWindowContentRgn = 33, kWindowGlobalPortRgn = 40 };
typedef UInt32 WindowPositionMethod;
enum : UInt32 { kWindowCenterOnMainScreen = 1 };
typedef UInt32 WindowTransitionEffect;
enum : UInt32 { kWindowFadeTransitionEffect = 4 };
typedef UInt32 WindowTransitionAction;
enum : UInt32 { kWindowShowTransitionAction = 1, kWindowHideTransitionAction = 2 };
enum : OSStatus { errInvalidWindowRef = -5600, errWindowPropertyNotFound = -5604 };

[[nodiscard]] OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes, const Rect* contentBounds,
                         WindowRef* outWindow);
Boolean IsValidWindowPtr(WindowRef window);
[[nodiscard]] OSStatus RetainWindow(WindowRef window);
// The last release hides the window and deletes it with its handlers.
[[nodiscard]] OSStatus ReleaseWindow(WindowRef window);

[[nodiscard]] OSStatus SetWindowTitleWithCFString(WindowRef window, CFStringRef title);
[[nodiscard]] OSStatus CopyWindowTitleAsCFString(WindowRef window, CFStringRef* outTitle);
// Global coordinates; the content rectangle decides the picture's size.
[[nodiscard]] OSStatus SetWindowBounds(WindowRef window, WindowRegionCode region, const Rect* bounds);
[[nodiscard]] OSStatus GetWindowBounds(WindowRef window, WindowRegionCode region, Rect* outBounds);
// Centres the window on the main screen (the stand-in's screen is 1440 by 900).
[[nodiscard]] OSStatus RepositionWindow(WindowRef window, WindowRef parentWindow, WindowPositionMethod method);
void ShowWindow(WindowRef window);
void HideWindow(WindowRef window);
Boolean IsWindowVisible(WindowRef window);
// Effects are not animated: show and hide take effect at once.
[[nodiscard]] OSStatus TransitionWindow(WindowRef window, WindowTransitionEffect effect, WindowTransitionAction action,
                          const Rect* bounds);
void BringToFront(WindowRef window);
// The visible window in front, or null.
WindowRef FrontWindow(void);

EventTargetRef GetWindowEventTarget(WindowRef window);

// The window's port, and the window of a port (null for a port of no
// living window).
CGrafPtr GetWindowPort(WindowRef window);
WindowRef GetWindowFromPort(CGrafPtr port);
#define InstallWindowEventHandler(window, handler, numTypes, list, userData, outRef)                      \
    InstallEventHandler(GetWindowEventTarget(window), (handler), (numTypes), (list), (userData), (outRef))

[[nodiscard]] OSStatus SetWindowProperty(WindowRef window, OSType creator, OSType tag, ByteCount size, const void* buffer);
[[nodiscard]] OSStatus GetWindowProperty(WindowRef window, OSType creator, OSType tag, ByteCount bufferSize,
                           ByteCount* actualSize, void* outBuffer);

// Serves the current thread's event loop (timers, sources) and sends each
// queued event to its post target (kEventParamPostTarget), else to the
// window's target, until QuitAppModalLoopForWindow for this window. Loops
// nest: quitting an outer window's loop ends it once the inner ones end.
[[nodiscard]] OSStatus RunAppModalLoopForWindow(WindowRef window);
[[nodiscard]] OSStatus QuitAppModalLoopForWindow(WindowRef window);

// Sheets: a window shown attached to its parent (window-modal for the
// parent); paramErr without a valid parent. Hiding detaches it.
[[nodiscard]] OSStatus ShowSheetWindow(WindowRef sheet, WindowRef parentWindow);
[[nodiscard]] OSStatus HideSheetWindow(WindowRef sheet);
// The parent of a shown sheet, else null.
WindowRef GetSheetWindowParent(WindowRef sheet);
// True while a window-modal window (a sheet, a dialog shown as one) is shown
// on `window`; that window in `outOwner` when given. Clicks on the window
// and its close box do not reach it then.
Boolean HIWindowIsDocumentModalTarget(WindowRef window, WindowRef* outOwner);

typedef UInt32 WindowModality;
enum : UInt32 { kWindowModalityNone = 0, kWindowModalitySystemModal = 1, kWindowModalityAppModal = 2,
                kWindowModalityWindowModal = 3 };
[[nodiscard]] OSStatus SetWindowModality(WindowRef window, WindowModality modality, WindowRef unavailableWindow);
[[nodiscard]] OSStatus GetWindowModality(WindowRef window, WindowModality* outModality, WindowRef* outUnavailableWindow);

} // extern "C"

typedef struct _cairo_surface cairo_surface_t;

namespace platform::carbon {

// The window's content picture (owned by the window; null for an invalid
// window); drawers mark what they changed with WindowContentChanged.
cairo_surface_t* WindowContentSurface(WindowRef window);
void WindowContentChanged(WindowRef window);
// Writes the content picture as a PNG (a macOS path below the file root).
[[nodiscard]] bool WriteWindowPNG(WindowRef window, const char* path);
// True while the window runs an application-modal loop.
bool IsInModalLoop(WindowRef window);

// Scripted input: each event is queued for the window (its post target)
// and handled when the loop that serves the queue runs; the event holds the
// window's target, so one whose window was released before its turn is
// dropped without effect.
[[nodiscard]] OSStatus PostWindowCommand(WindowRef window, UInt32 command, UInt32 kind = kEventCommandProcess);
[[nodiscard]] OSStatus PostWindowEvent(WindowRef window, OSType eventClass, UInt32 kind);
[[nodiscard]] OSStatus PostModifiersChanged(WindowRef window, UInt32 modifiers);
// Mouse at a point of the content (kEventParamMouseLocation, window points)
// with the modifier keys held.
[[nodiscard]] OSStatus PostMouseEvent(WindowRef window, UInt32 kind, double x, double y, UInt32 modifiers = 0);
// A key pressed: its character, its virtual key code and the modifiers held.
[[nodiscard]] OSStatus PostKeyDown(WindowRef window, char character, UInt32 keyCode, UInt32 modifiers);
// Sends an event to the window's handlers at once and answers their result.
[[nodiscard]] OSStatus SendWindowEvent(WindowRef window, EventRef event);

// The user's input to the next sheets shown: ShowSheetWindow hands each
// shown sheet to the first queued script (in order), which may post
// commands or events to it; a sheet shown with no script queued waits.
void QueueSheetInput(std::function<void(WindowRef sheet)> script);
void ClearSheetInput();
// Shows `sheet` attached to its parent as ShowSheetWindow does, without
// handing it to the scripted sheet input (a dialog whose answers are
// scripted on their own).
[[nodiscard]] OSStatus AttachSheet(WindowRef sheet, WindowRef parentWindow);

// Called when a window is deleted, before its memory goes (the controls
// layer drops the window's controls).
void SetWindowDisposeHook(void (*hook)(WindowRef window));

} // namespace platform::carbon
