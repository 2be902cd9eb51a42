/*
 * Keeps each window as a record with a cairo picture, an event target and a reference count, and
 * passes changes on to X11. A registry of live windows lets a reference be checked by its address,
 * so a released one is refused without reading its memory. Simulated input becomes events marked
 * with the window's target and goes to the current queue, from which the modal loop takes and
 * dispatches it. A sheet is an ordinary window that points to its parent.
 */
#include "platform/carbon/MacWindows.h"
#include "platform/system/Log.h"

#include "platform/carbon/X11Windows.h"
#include "platform/system/FileRoot.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

struct OpaqueGrafPtr {
    WindowRef window = nullptr;
};

struct OpaqueWindowPtr {
    // The creator's reference. ReleaseWindow destroys the window when the count reaches zero.
    int refs = 1;
    OpaqueGrafPtr port{this};
    WindowClass windowClass = 0;
    WindowAttributes attributes = 0;
    Rect content{};
    CFStringRef title = nullptr; // retained
    bool visible = false;
    EventTargetRef target = nullptr;
    cairo_surface_t* picture = nullptr;
    std::map<std::pair<OSType, OSType>, std::vector<uint8_t>> properties;
    // Counts the loops running for this window, as a handler may start another inside the first.
    int modalDepth = 0;
    // One flag for all nested loops of the window. The loop that sees it clears it, so one quit
    // ends the innermost loop only.
    bool quitModal = false;
    bool modalWaiting = false; // the modal loop waits in ReceiveNextEvent
    // Higher is further in front. The values come from one counter, so no two shown windows share
    // one.
    uint64_t frontOrder = 0; // raised by BringToFront and ShowWindow
    WindowRef sheetParent = nullptr; // while shown as a sheet
    WindowModality modality = kWindowModalityNone;
};

namespace {

constexpr int kScreenWidth = 1440;
constexpr int kScreenHeight = 900;

// Guards the registry, not the fields of the windows in it. It is not recursive: code that holds
// it must not call Valid, nor any function that does.
std::mutex gWindowsMutex;
std::set<WindowRef>& Windows()
{
    static std::set<WindowRef> windows;
    return windows;
}
uint64_t gFrontCounter = 0;
void (*gDisposeHook)(WindowRef) = nullptr;

std::vector<std::function<void(WindowRef)>>& SheetInput()
{
    static std::vector<std::function<void(WindowRef)>> scripts;
    return scripts;
}

// Compares the address only and never reads through it, so a reference to a released window may be
// passed. Takes the registry's mutex.
bool Valid(WindowRef window)
{
    std::lock_guard lock(gWindowsMutex);
    return window && Windows().count(window) > 0;
}

// Works in int, as the difference of two 16-bit edges may not fit 16 bits: -30000 to 30000 is
// 60000 wide. Swapped edges, such as left 100 and right 60, give 0.
int Width(const Rect& r) { return std::max(0, int(r.right) - int(r.left)); }
int Height(const Rect& r) { return std::max(0, int(r.bottom) - int(r.top)); }

// Keeps the picture while the size stays the same, so a window that only moves keeps what was
// drawn. A new size starts with a clear picture, and the content has to be drawn again.
void RemakePicture(WindowRef window)
{
    if (window->picture && cairo_image_surface_get_width(window->picture) == Width(window->content) &&
        cairo_image_surface_get_height(window->picture) == Height(window->content))
        return;
    if (window->picture)
        cairo_surface_destroy(window->picture);
    window->picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Width(window->content), Height(window->content));
}

// Reports a short write to cairo as an error, which makes WriteWindowPNG return false.
cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length)
{
    return std::fwrite(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                : CAIRO_STATUS_WRITE_ERROR;
}

// Marks the event with the window's target. The modal loop looks for that parameter and then sends
// the event through the dispatcher. The caller checks the window first and owns the event until it
// hands it to Post.
[[nodiscard]] EventRef NewWindowEvent(WindowRef window, OSType eventClass, UInt32 kind)
{
    EventRef event = nullptr;
    platform::log::LogIfRefused(CreateEvent(nullptr, eventClass, kind, 0, kEventAttributeNone, &event), "CreateEvent");
    EventTargetRef target = GetWindowEventTarget(window);
    platform::log::LogIfRefused(SetEventParameter(event, kEventParamPostTarget, typeEventTargetRef, sizeof target, &target), "SetEventParameter");
    return event;
}

// Uses up the caller's reference whether or not the queue took the event, so the event must not be
// touched afterwards.
[[nodiscard]] OSStatus Post(EventRef event)
{
    OSStatus status = PostEventToQueue(GetCurrentEventQueue(), event, kEventPriorityStandard);
    ReleaseEvent(event);
    return status;
}

} // namespace

extern "C" {

OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes, const Rect* contentBounds,
                         WindowRef* outWindow)
{
    if (!contentBounds || !outWindow)
        return paramErr;
    auto* window = new OpaqueWindowPtr();
    window->windowClass = windowClass;
    window->attributes = attributes;
    window->content = *contentBounds;
    window->target = platform::carbon::NewEventTarget();
    // Picture and target are made before the window enters the registry, so nobody walking it
    // meets a half-built window.
    RemakePicture(window);
    {
        std::lock_guard lock(gWindowsMutex);
        Windows().insert(window);
    }
    *outWindow = window;
    return noErr;
}

Boolean IsValidWindowPtr(WindowRef window) { return Valid(window); }

OSStatus RetainWindow(WindowRef window)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    ++window->refs;
    return noErr;
}

OSStatus ReleaseWindow(WindowRef window)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    if (--window->refs > 0)
        return noErr;
    // Comes before the window leaves the registry, because functions that check the window refuse
    // it from then on.
    platform::carbon::x11::Hide(window);
    {
        std::lock_guard lock(gWindowsMutex);
        Windows().erase(window);
        // A sheet does not retain its parent. Without this, sheets of the released window would
        // keep a pointer to freed memory.
        for (WindowRef other : Windows())
            if (other->sheetParent == window)
                other->sheetParent = nullptr;
    }
    // Runs without the mutex and while the record still exists. The window is already out of the
    // registry, so calls that check it refuse it; the hook can use the reference as a key for
    // dropping its own data.
    if (gDisposeHook)
        gDisposeHook(window);
    platform::carbon::DisposeEventTarget(window->target);
    if (window->title)
        CFRelease(window->title);
    cairo_surface_destroy(window->picture);
    delete window;
    return noErr;
}

OSStatus SetWindowTitleWithCFString(WindowRef window, CFStringRef title)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    // The new title is retained before the old one is released, so setting the string the window
    // already holds does not destroy it in between.
    if (title)
        CFRetain(title);
    if (window->title)
        CFRelease(window->title);
    window->title = title;
    platform::carbon::x11::Retitle(window);
    return noErr;
}

OSStatus CopyWindowTitleAsCFString(WindowRef window, CFStringRef* outTitle)
{
    // The caller owns the result in both cases: the title with an added reference, or a new empty
    // string for a window without one.
    if (!Valid(window) || !outTitle)
        return Valid(window) ? OSStatus(paramErr) : OSStatus(errInvalidWindowRef);
    *outTitle = window->title ? static_cast<CFStringRef>(CFRetain(window->title))
                              : CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
    return noErr;
}

// The region code is ignored: the bounds are always those of the content.
OSStatus SetWindowBounds(WindowRef window, WindowRegionCode, const Rect* bounds)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    if (!bounds)
        return paramErr;
    window->content = *bounds;
    RemakePicture(window);
    platform::carbon::x11::Reshape(window);
    return noErr;
}

OSStatus GetWindowBounds(WindowRef window, WindowRegionCode, Rect* outBounds)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    if (!outBounds)
        return paramErr;
    *outBounds = window->content;
    return noErr;
}

CGrafPtr GetWindowPort(WindowRef window)
{
    return Valid(window) ? &window->port : nullptr;
}

WindowRef GetWindowFromPort(CGrafPtr port)
{
    if (!port)
        return nullptr;
    // The port lives inside its window: a port of a released window is not
    // read, only its address compared.
    std::lock_guard lock(gWindowsMutex);
    for (WindowRef window : Windows())
        if (&window->port == port)
            return window;
    return nullptr;
}

OSStatus RepositionWindow(WindowRef window, WindowRef, WindowPositionMethod method)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    if (method != kWindowCenterOnMainScreen)
        return paramErr;
    // Centres on the fixed screen size: a window of 640 by 480 goes to left 400, top 210, right
    // 1040, bottom 690. One wider than the screen gets a negative left edge. The size does not
    // change, so the picture can stay.
    const int w = Width(window->content), h = Height(window->content);
    window->content.left = SInt16((kScreenWidth - w) / 2);
    window->content.top = SInt16((kScreenHeight - h) / 2);
    window->content.right = SInt16(window->content.left + w);
    window->content.bottom = SInt16(window->content.top + h);
    platform::carbon::x11::Reshape(window);
    return noErr;
}

void ShowWindow(WindowRef window)
{
    if (!Valid(window))
        return;
    window->visible = true;
    // Showing also brings the window to the front, even when it was visible already.
    window->frontOrder = ++gFrontCounter;
    platform::carbon::x11::Show(window);
}

void HideWindow(WindowRef window)
{
    if (Valid(window)) {
        window->visible = false;
        // Hiding ends the tie to the parent, so a later ShowWindow shows an ordinary window. The
        // modality stays; HideSheetWindow resets that too.
        window->sheetParent = nullptr;
        platform::carbon::x11::Hide(window);
    }
}

Boolean IsWindowVisible(WindowRef window) { return Valid(window) && window->visible; }

// No animation: the effect and the rectangle are ignored, and the window is shown or hidden at
// once.
OSStatus TransitionWindow(WindowRef window, WindowTransitionEffect, WindowTransitionAction action, const Rect*)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    if (action == kWindowShowTransitionAction)
        ShowWindow(window);
    else if (action == kWindowHideTransitionAction)
        HideWindow(window);
    else
        return paramErr;
    return noErr;
}

void BringToFront(WindowRef window)
{
    if (Valid(window))
        window->frontOrder = ++gFrontCounter;
}

// The visible window with the highest front order, sheets included, or null when none is visible.
WindowRef FrontWindow(void)
{
    std::lock_guard lock(gWindowsMutex);
    WindowRef front = nullptr;
    for (WindowRef w : Windows())
        if (w->visible && (!front || w->frontOrder > front->frontOrder))
            front = w;
    return front;
}

EventTargetRef GetWindowEventTarget(WindowRef window) { return Valid(window) ? window->target : nullptr; }

OSStatus SetWindowProperty(WindowRef window, OSType creator, OSType tag, ByteCount size, const void* buffer)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    if (size && !buffer)
        return paramErr;
    auto* bytes = static_cast<const uint8_t*>(buffer);
    // Replaces an earlier value under the same creator and tag. A size of zero stores an empty
    // property, which GetWindowProperty finds, unlike one never set.
    window->properties[{creator, tag}].assign(bytes, bytes + size);
    return noErr;
}

OSStatus GetWindowProperty(WindowRef window, OSType creator, OSType tag, ByteCount bufferSize, ByteCount* actualSize,
                           void* outBuffer)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    auto it = window->properties.find({creator, tag});
    if (it == window->properties.end())
        return errWindowPropertyNotFound;
    // Reports the stored size, not the number of bytes copied. With 16 bytes stored and a buffer
    // of 8, it copies 8 and reports 16. A null buffer just asks for the size.
    if (actualSize)
        *actualSize = ByteCount(it->second.size());
    if (outBuffer)
        std::memcpy(outBuffer, it->second.data(), std::min<size_t>(bufferSize, it->second.size()));
    return noErr;
}

// Serves the thread's events until QuitAppModalLoopForWindow sets the flag. Events for other
// windows are dispatched as well; nothing is held back here.
OSStatus RunAppModalLoopForWindow(WindowRef window)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    (void)RetainWindow(window); // a handler may release the window while its loop runs
    ++window->modalDepth;
    // The flag is looked at between events, so a handler that quits the loop still finishes its
    // own event.
    while (!window->quitModal) {
        EventRef event = nullptr;
        // Set just around the wait, so that QuitAppModalLoopForWindow can tell a call made during
        // the wait from one made by a handler.
        window->modalWaiting = true;
        OSStatus status = ReceiveNextEvent(0, nullptr, kEventDurationForever, true, &event);
        window->modalWaiting = false;
        if (status != noErr || !event)
            continue; // a quit of the event loop: look at this window's flag again
        EventTargetRef target = nullptr;
        // An event that names a target goes through the dispatcher. One without goes straight to
        // this window, so it is not lost.
        if (GetEventParameter(event, kEventParamPostTarget, typeEventTargetRef, nullptr, sizeof target, nullptr,
                              &target) != noErr)
            platform::log::LogIfRefused(SendEventToEventTarget(event, window->target), "SendEventToEventTarget");
        else
            platform::log::LogIfRefused(SendEventToEventTarget(event, GetEventDispatcherTarget()), "SendEventToEventTarget");
        ReleaseEvent(event);
    }
    // Cleared for the next loop on this window, which would otherwise end before its first event.
    window->quitModal = false;
    --window->modalDepth;
    (void)ReleaseWindow(window); // ours: nothing left to undo if refused
    return noErr;
}

OSStatus QuitAppModalLoopForWindow(WindowRef window)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    // Without a running loop the flag would stay set and end the next loop at once.
    if (window->modalDepth == 0)
        return paramErr;
    window->quitModal = true;
    // A timer or source served while the loop waits ends the wait with a quit
    // of the event loop, which that wait takes. Called from a handler the loop
    // sent an event to, the flag is enough: a quit raised then would outlive
    // the loop and end the thread's next receive.
    if (window->modalWaiting)
        platform::log::LogIfRefused(QuitEventLoop(GetCurrentEventLoop()), "QuitEventLoop");
    return noErr;
}

// Attaches the sheet and then plays the oldest queued script on it. A sheet that cannot be
// attached uses up no script.
OSStatus ShowSheetWindow(WindowRef sheet, WindowRef parentWindow)
{
    if (const OSStatus status = platform::carbon::AttachSheet(sheet, parentWindow); status != noErr)
        return status;
    if (!SheetInput().empty()) {
        // Taken out of the queue before it runs, so a script that shows another sheet gets the
        // next entry and not itself again. An empty function is used up too and leaves that sheet
        // without input.
        auto script = std::move(SheetInput().front());
        SheetInput().erase(SheetInput().begin());
        if (script)
            script(sheet);
    }
    return noErr;
}

OSStatus HideSheetWindow(WindowRef sheet)
{
    if (!Valid(sheet))
        return errInvalidWindowRef;
    HideWindow(sheet);
    sheet->modality = kWindowModalityNone;
    return noErr;
}

WindowRef GetSheetWindowParent(WindowRef sheet) { return Valid(sheet) ? sheet->sheetParent : nullptr; }

// Asks whether a visible window-modal sheet hangs on the window. What outOwner receives is that
// sheet, not the parent; with no such sheet it is set to null.
Boolean HIWindowIsDocumentModalTarget(WindowRef window, WindowRef* outOwner)
{
    std::lock_guard lock(gWindowsMutex);
    for (WindowRef w : Windows())
        if (window && w->visible && w->sheetParent == window && w->modality == kWindowModalityWindowModal) {
            if (outOwner)
                *outOwner = w;
            return true;
        }
    if (outOwner)
        *outOwner = nullptr;
    return false;
}

OSStatus SetWindowModality(WindowRef window, WindowModality modality, WindowRef)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    if (modality > kWindowModalityWindowModal)
        return paramErr;
    window->modality = modality;
    return noErr;
}

OSStatus GetWindowModality(WindowRef window, WindowModality* outModality, WindowRef* outUnavailableWindow)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    if (outModality)
        *outModality = window->modality;
    // This is the parent set by AttachSheet. The window passed to SetWindowModality is not stored,
    // so it does not show up here.
    if (outUnavailableWindow)
        *outUnavailableWindow = window->sheetParent;
    return noErr;
}

} // extern "C"

namespace platform::carbon {

void QueueSheetInput(std::function<void(WindowRef sheet)> script) { SheetInput().push_back(std::move(script)); }
void ClearSheetInput() { SheetInput().clear(); }

// Shows the sheet and ties it to its parent without playing a queued script, which ShowSheetWindow
// adds. The parent is not retained; ReleaseWindow clears the tie when the parent goes first.
OSStatus AttachSheet(WindowRef sheet, WindowRef parentWindow)
{
    if (!Valid(sheet))
        return errInvalidWindowRef;
    if (!Valid(parentWindow) || sheet == parentWindow)
        return paramErr;
    ShowWindow(sheet);
    sheet->sheetParent = parentWindow;
    x11::Attach(sheet, parentWindow);
    sheet->modality = kWindowModalityWindowModal;
    return noErr;
}
void SetWindowDisposeHook(void (*hook)(WindowRef window)) { gDisposeHook = hook; }

// The surface stays the window's own. A change of size destroys it and makes another, so fetch it
// again after SetWindowBounds instead of keeping it.
cairo_surface_t* WindowContentSurface(WindowRef window) { return Valid(window) ? window->picture : nullptr; }

void WindowContentChanged(WindowRef window)
{
    if (Valid(window)) {
        // Tells cairo that the pixels may have been changed without it, before they are presented.
        cairo_surface_mark_dirty(window->picture);
        platform::carbon::x11::Present(window);
    }
}

bool WriteWindowPNG(WindowRef window, const char* path)
{
    if (!Valid(window) || !path)
        return false;
    FILE* file = platform::fs::fopen(path, "wb");
    if (!file)
        return false;
    // A sheet shown on the window is part of its picture: centred below the
    // title, as it drops from there; sheets over each other in their front
    // order (the one brought to front last on top).
    cairo_surface_flush(window->picture);
    const int width = cairo_image_surface_get_width(window->picture);
    // Sheets are painted on a copy, so the window's own picture stays as it was.
    cairo_surface_t* composed =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, cairo_image_surface_get_height(window->picture));
    cairo_t* cr = cairo_create(composed);
    cairo_set_source_surface(cr, window->picture, 0, 0);
    cairo_paint(cr);
    {
        // Held while painting, so no sheet can leave the registry, and lose its picture, until the
        // copy is done.
        std::lock_guard lock(gWindowsMutex);
        std::vector<WindowRef> sheets;
        for (WindowRef sheet : Windows())
            if (sheet->sheetParent == window && sheet->visible && sheet->picture)
                sheets.push_back(sheet);
        std::sort(sheets.begin(), sheets.end(), [](WindowRef a, WindowRef b) { return a->frontOrder < b->frontOrder; });
        for (WindowRef sheet : sheets) {
            cairo_surface_flush(sheet->picture);
            // A sheet 400 wide on a window 600 wide starts at 100. A wider sheet gets a negative
            // start and is cut on both sides.
            const int x = (width - cairo_image_surface_get_width(sheet->picture)) / 2;
            cairo_set_source_surface(cr, sheet->picture, x, 0);
            cairo_paint(cr);
        }
    }
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png_stream(composed, WriteToFile, file) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(composed);
    // The file is closed first, so that happens even after a failed write. Closing can fail as
    // well, when buffered data does not reach the disk.
    return std::fclose(file) == 0 && ok;
}

bool IsInModalLoop(WindowRef window) { return Valid(window) && window->modalDepth > 0; }

// Only queues the command: handlers run when a loop takes the event. The fields of the command
// other than its number are zero.
OSStatus PostWindowCommand(WindowRef window, UInt32 command, UInt32 kind)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    EventRef event = NewWindowEvent(window, kEventClassCommand, kind);
    HICommand hiCommand{};
    hiCommand.commandID = command;
    platform::log::LogIfRefused(SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof hiCommand, &hiCommand), "SetEventParameter");
    return Post(event);
}

OSStatus PostWindowEvent(WindowRef window, OSType eventClass, UInt32 kind)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    return Post(NewWindowEvent(window, eventClass, kind));
}

OSStatus PostModifiersChanged(WindowRef window, UInt32 modifiers)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    EventRef event = NewWindowEvent(window, kEventClassKeyboard, kEventRawKeyModifiersChanged);
    platform::log::LogIfRefused(SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers), "SetEventParameter");
    return Post(event);
}

OSStatus PostMouseEvent(WindowRef window, UInt32 kind, double x, double y, UInt32 modifiers)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    EventRef event = NewWindowEvent(window, kEventClassMouse, kind);
    HIPoint where{x, y};
    platform::log::LogIfRefused(SetEventParameter(event, kEventParamMouseLocation, typeHIPoint, sizeof where, &where), "SetEventParameter");
    platform::log::LogIfRefused(SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers), "SetEventParameter");
    return Post(event);
}

OSStatus PostKeyDown(WindowRef window, char character, UInt32 keyCode, UInt32 modifiers)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    EventRef event = NewWindowEvent(window, kEventClassKeyboard, kEventRawKeyDown);
    platform::log::LogIfRefused(SetEventParameter(event, kEventParamKeyMacCharCodes, typeChar, sizeof character, &character), "SetEventParameter");
    platform::log::LogIfRefused(SetEventParameter(event, kEventParamKeyCode, typeUInt32, sizeof keyCode, &keyCode), "SetEventParameter");
    platform::log::LogIfRefused(SetEventParameter(event, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers), "SetEventParameter");
    return Post(event);
}

// Skips the queue: the handlers run before this returns, and their status is the result. The event
// is not released here, so the caller keeps its reference, unlike with the posting functions,
// which make their own event.
OSStatus SendWindowEvent(WindowRef window, EventRef event)
{
    if (!Valid(window))
        return errInvalidWindowRef;
    return SendEventToEventTarget(event, window->target);
}

} // namespace platform::carbon
