/*
 * Keeps a table of controls for each window and paints them with cairo into the window's content
 * surface. AddControl creates a control from a description, and the handle it returns is checked
 * against a set of live controls before other calls use it. Calls that change how a control looks
 * update its stored state and then repaint the whole window through Redraw, so there is no partial
 * drawing. Handles die with their window, when DropControls empties the shared tables. The tables
 * have no lock and rely on being used from the main thread.
 */
#include "platform/carbon/Controls.h"

#include "platform/carbon/FontCaches.h"
#include "platform/corefoundation/CFObject.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

// One control's state. The description holds what the caller may change (text, value, flags), and
// the control owns one reference to its image, dropped in the destructor.
struct OpaqueControlRef {
    WindowRef window = nullptr;
    platform::carbon::ControlDescription desc;
    bool animating = false;
    CGImageRef image = nullptr;
    float alpha = 1.0f;
    bool active = false;
    ~OpaqueControlRef() { CGImageRelease(image); }
};

namespace {

using platform::cf::Utf8;
using platform::carbon::ControlKind;

// Controls are made and used on the main thread, as windows are.
std::map<WindowRef, std::vector<std::unique_ptr<OpaqueControlRef>>>& WindowControls()
{
    // The vector order is the order of adding, which is also the painting and lookup order.
    // Holding unique_ptr keeps each handle's address fixed while the vector grows.
    static std::map<WindowRef, std::vector<std::unique_ptr<OpaqueControlRef>>> controls;
    return controls;
}
std::map<WindowRef, ControlRef>& Focus()
{
    // A window with no entry, or with a null one, has no focused control.
    static std::map<WindowRef, ControlRef> focus;
    return focus;
}
std::set<ControlRef>& AllControls()
{
    static std::set<ControlRef> controls;
    return controls;
}

// Looks the pointer up by address and never dereferences it, so a handle whose window is gone can
// be tested and is refused.
bool Valid(ControlRef control) { return control && AllControls().count(control) > 0; }

// Window disposal hook. A window that never had controls has no entry and is left at the early
// return.
void DropControls(WindowRef window)
{
    auto it = WindowControls().find(window);
    if (it == WindowControls().end())
        return;
    // Handles leave the live set while the vector still owns the objects; erasing the map entry
    // first would destroy the controls this loop reads.
    for (auto& control : it->second)
        AllControls().erase(control.get());
    WindowControls().erase(it);
    Focus().erase(window);
}

constexpr double kCharWidth = 7; // a fixed advance, so layouts do not depend on installed fonts

// Draws text from the top of the rectangle, with the first baseline 13 below the top and 15
// between lines. For top 10 and bottom 40 the baselines are 23 and 38; the next, 53, is past the
// bottom, so two lines are drawn.
void DrawText(cairo_t* cr, const Rect& r, const std::string& text, bool multiline, bool centred)
{
    if (text.empty())
        return;
    platform::carbon::ReleaseFontCachesAtExit();
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_font_size(cr, 12);
    double y = r.top + 13;
    size_t start = 0;
    // start may equal the size when the text ends in a newline; substr then gives an empty last
    // line instead of throwing.
    while (start <= text.size() && y <= r.bottom) {
        size_t end = multiline ? text.find('\n', start) : std::string::npos;
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Single-line text shows its newlines as spaces, so it all stays on one baseline.
        if (!multiline)
            std::replace(line.begin(), line.end(), '\n', ' ');
        double x = r.left + 2;
        // Centres by the fixed advance, counting bytes: "OK" between 0 and 80 starts at (80 - 14)
        // / 2 = 33.
        if (centred)
            x = (r.left + r.right - kCharWidth * double(line.size())) / 2;
        cairo_move_to(cr, x, y);
        cairo_show_text(cr, line.c_str());
        if (end == std::string::npos)
            break;
        start = end + 1;
        y += 15;
    }
}

void DrawControl(cairo_t* cr, const OpaqueControlRef& c)
{
    const Rect& r = c.desc.bounds;
    const double w = r.right - r.left, h = r.bottom - r.top;
    // Save and restore keep this control's clip, colour and image transform from reaching the next
    // control.
    cairo_save(cr);
    cairo_rectangle(cr, r.left, r.top, w, h);
    cairo_clip(cr);
    switch (c.desc.kind) {
    case ControlKind::StaticText: DrawText(cr, r, c.desc.text, c.desc.multiline, false); break;
    case ControlKind::EditText:
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, r.left, r.top, w, h);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        DrawText(cr, r, c.desc.text, false, false);
        break;
    case ControlKind::PushButton:
        cairo_set_source_rgb(cr, 0.85, 0.87, 0.92);
        // The half-unit inset puts the 1-wide border on whole pixels and inside the clip.
        cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, w - 1, h - 1);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.4);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        // Moves the text's top down to centre a 14-high line: with h = 20 the offset is 3, so the
        // baseline lies 16 below the button's top.
        DrawText(cr, Rect{SInt16(r.top + (h - 14) / 2), r.left, r.bottom, r.right}, c.desc.text, false, true);
        break;
    case ControlKind::ProgressBar: {
        cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
        cairo_rectangle(cr, r.left, r.top, w, h);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.25, 0.45, 0.85);
        if (c.desc.indeterminate) {
            // Stripes 8 wide every 16; the clip cuts the last one at the right edge.
            for (double x = r.left; x < r.right; x += 16) {
                cairo_rectangle(cr, x, r.top, 8, h);
                cairo_fill(cr);
            }
        } else {
            // A span of at least 1 avoids dividing by zero when the limits are equal. With limits
            // 0 and 200, value 50 fills a quarter of the width.
            const double span = std::max(1, c.desc.maximum - c.desc.minimum);
            // The clamp is needed here too, because the limits can change after the value was
            // stored.
            const double part = std::clamp((c.desc.value - c.desc.minimum) / span, 0.0, 1.0);
            cairo_rectangle(cr, r.left, r.top, w * part, h);
            cairo_fill(cr);
        }
        break;
    }
    case ControlKind::ImageView:
        if (c.image) {
            cairo_surface_t* picture = platform::carbon::CGImageSurface(c.image);
            const double iw = cairo_image_surface_get_width(picture), ih = cairo_image_surface_get_height(picture);
            // Moves the origin to the control's corner before scaling, so the offset is not
            // scaled. Each axis scales on its own: a 64 by 32 picture in a 32 by 32 control is
            // halved in width only.
            cairo_translate(cr, r.left, r.top);
            if (iw > 0 && ih > 0)
                cairo_scale(cr, w / iw, h / ih);
            cairo_set_source_surface(cr, picture, 0, 0);
            cairo_paint_with_alpha(cr, c.alpha);
        }
        break;
    }
    cairo_restore(cr);
}

// Redraws the window's whole content: background, then every control.
void Redraw(WindowRef window)
{
    cairo_surface_t* surface = platform::carbon::WindowContentSurface(window);
    if (!surface)
        return;
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.96, 0.96, 0.96);
    cairo_paint(cr);
    // Later controls paint over earlier ones where they overlap.
    for (const auto& control : WindowControls()[window])
        DrawControl(cr, *control);
    cairo_destroy(cr);
    platform::carbon::WindowContentChanged(window);
}

} // namespace

extern "C" {

OSStatus GetControlByID(WindowRef window, const ControlID* id, ControlRef* outControl)
{
    if (!IsValidWindowPtr(window))
        return errInvalidWindowRef;
    if (!id || !outControl)
        return paramErr;
    // If two controls share an ID, the one added first is returned. A miss sets the output to null
    // as well as returning the error.
    for (const auto& control : WindowControls()[window])
        if (control->desc.id.signature == id->signature && control->desc.id.id == id->id) {
            *outControl = control.get();
            return noErr;
        }
    *outControl = nullptr;
    return errUnknownControl;
}

OSStatus SetControlData(ControlRef control, ControlPartCode, ResType tag, Size size, const void* data)
{
    if (!Valid(control))
        return errUnknownControl;
    if (!data)
        return paramErr;
    auto& desc = control->desc;
    const bool text = desc.kind == ControlKind::StaticText;
    const bool bar = desc.kind == ControlKind::ProgressBar;
    switch (tag) {
    case kControlStaticTextCFStringTag:
        if (!text && desc.kind != ControlKind::EditText)
            return errDataNotSupported;
        if (size != Size(sizeof(CFStringRef)))
            return errDataSizeMismatch;
        // The data points to a string reference, not to characters, hence the size check against
        // CFStringRef.
        desc.text = Utf8(*static_cast<const CFStringRef*>(data));
        break;
    case kControlStaticTextIsMultilineTag:
    case kControlProgressBarIndeterminateTag:
    case kControlProgressBarAnimatingTag: {
        // Pairs each flag with its kind: the multiline tag passes only for static text, the other
        // two only for a progress bar. An edit field is refused for all three.
        if ((tag == kControlStaticTextIsMultilineTag) != text || (tag != kControlStaticTextIsMultilineTag) != bar)
            return errDataNotSupported;
        if (size != Size(sizeof(Boolean)))
            return errDataSizeMismatch;
        const bool on = *static_cast<const Boolean*>(data) != 0;
        if (tag == kControlStaticTextIsMultilineTag)
            desc.multiline = on;
        else if (tag == kControlProgressBarIndeterminateTag)
            desc.indeterminate = on;
        else
            control->animating = on;
        break;
    }
    default: return errDataNotSupported;
    }
    Redraw(control->window);
    return noErr;
}

OSStatus GetControlData(ControlRef control, ControlPartCode, ResType tag, Size bufferSize, void* outBuffer,
                        Size* outActualSize)
{
    if (!Valid(control))
        return errUnknownControl;
    if (tag == kControlStaticTextCFStringTag &&
        (control->desc.kind == ControlKind::StaticText || control->desc.kind == ControlKind::EditText)) {
        // The size is reported even without a buffer, so a caller can ask for it first.
        if (outActualSize)
            *outActualSize = sizeof(CFStringRef);
        if (outBuffer && bufferSize >= Size(sizeof(CFStringRef))) {
            // Each successful read creates a new string, which the caller must release.
            CFStringRef text = CFStringCreateWithCString(nullptr, control->desc.text.c_str(), kCFStringEncodingUTF8);
            *static_cast<CFStringRef*>(outBuffer) = text;
        }
        return noErr;
    }
    return errDataNotSupported;
}

void SetControl32BitValue(ControlRef control, SInt32 value)
{
    if (!Valid(control))
        return;
    // The upper bound is raised to the minimum because std::clamp needs ordered limits. With
    // limits 0 and 100, 150 is stored as 100; with 10 and 5, any value becomes 10.
    control->desc.value = std::clamp(value, control->desc.minimum, std::max(control->desc.minimum,
                                                                             control->desc.maximum));
    Redraw(control->window);
}

SInt32 GetControl32BitValue(ControlRef control) { return Valid(control) ? control->desc.value : 0; }

void SetControl32BitMinimum(ControlRef control, SInt32 minimum)
{
    if (Valid(control))
        control->desc.minimum = minimum;
}

// Set the limits before the value: with a maximum of 100, setting 150 stores 100, and raising the
// maximum to 200 later does not bring 150 back.
void SetControl32BitMaximum(ControlRef control, SInt32 maximum)
{
    if (Valid(control))
        control->desc.maximum = maximum;
}

OSStatus SetControlTitleWithCFString(ControlRef control, CFStringRef title)
{
    if (!Valid(control))
        return errUnknownControl;
    control->desc.text = Utf8(title);
    Redraw(control->window);
    return noErr;
}

OSStatus SetKeyboardFocus(WindowRef window, ControlRef control, ControlPartCode)
{
    if (!IsValidWindowPtr(window))
        return errInvalidWindowRef;
    // A null control clears the focus; any other must be live and belong to this same window, so
    // DropControls can forget it along with the window.
    if (control && (!Valid(control) || control->window != window))
        return errUnknownControl;
    Focus()[window] = control;
    return noErr;
}

OSStatus GetKeyboardFocus(WindowRef window, ControlRef* outControl)
{
    if (!IsValidWindowPtr(window))
        return errInvalidWindowRef;
    if (!outControl)
        return paramErr;
    auto it = Focus().find(window);
    *outControl = it == Focus().end() ? nullptr : it->second;
    return noErr;
}

OSStatus ActivateControl(ControlRef control)
{
    if (!Valid(control))
        return errUnknownControl;
    // Only recorded for GetControlState; drawing does not depend on it, so there is no repaint.
    control->active = true;
    return noErr;
}

OSStatus HIImageViewSetImage(HIViewRef view, CGImageRef image)
{
    if (!Valid(view))
        return errUnknownControl;
    if (view->desc.kind != ControlKind::ImageView)
        return errDataNotSupported;
    // Retain comes before release: if the same image is set again, releasing first could free it.
    // A null image leaves the view blank.
    CGImageRetain(image);
    CGImageRelease(view->image);
    view->image = image;
    Redraw(view->window);
    return noErr;
}

OSStatus HIImageViewSetAlpha(HIViewRef view, float alpha)
{
    if (!Valid(view))
        return errUnknownControl;
    // Accepted for any kind of control, but only an image view's drawing uses it.
    view->alpha = std::clamp(alpha, 0.0f, 1.0f);
    Redraw(view->window);
    return noErr;
}

} // extern "C"

namespace platform::carbon {

ControlRef AddControl(WindowRef window, const ControlDescription& desc)
{
    if (!IsValidWindowPtr(window))
        return nullptr;
    // The hook is set before the control is stored, so the clean-up is in place by the time the
    // window has controls.
    SetWindowDisposeHook(DropControls);
    auto control = std::make_unique<OpaqueControlRef>();
    control->window = window;
    control->desc = desc;
    // Taken before the move below, which leaves the unique_ptr null.
    ControlRef ref = control.get();
    AllControls().insert(ref);
    WindowControls()[window].push_back(std::move(control));
    Redraw(window);
    return ref;
}

bool GetControlState(ControlRef control, ControlState* state)
{
    if (!Valid(control) || !state)
        return false;
    const ControlDescription& s = control->desc;
    *state = ControlState{s.kind,      s.text,      s.value,           s.minimum,         s.maximum,
                          s.indeterminate, control->animating, s.multiline, control->image != nullptr,
                          control->alpha, control->active};
    return true;
}

OSStatus TypeText(ControlRef control, const std::string& utf8)
{
    if (!Valid(control))
        return errUnknownControl;
    if (control->desc.kind != ControlKind::EditText)
        return paramErr;
    // Replaces the field's whole content; nothing is appended to the old text.
    control->desc.text = utf8;
    Redraw(control->window);
    return noErr;
}

OSStatus PostControlHit(ControlRef control)
{
    if (!Valid(control))
        return errUnknownControl;
    if (control->desc.kind != ControlKind::PushButton)
        return paramErr;
    // A hit posts the button's command to its window and changes nothing in the control; the
    // result is that of the posting.
    return PostWindowCommand(control->window, control->desc.command);
}

} // namespace platform::carbon
