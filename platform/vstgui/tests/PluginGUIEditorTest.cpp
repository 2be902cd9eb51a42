/*
 * Opens an editor on a Carbon window, puts a frame in it and sends mouse events to the window's
 * handlers, then checks the window's pixels and what a view in the frame received. The order
 * matters: the editor opens on the window first, the frame is then created in the same window and
 * handed to the editor. Teardown runs backwards, with the window released last.
 */
#include "platform/carbon/MacWindows.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/CFrame.h"
#include "platform/vstgui/PluginGUIEditor.h"

#include <gtest/gtest.h>
#include <cairo.h>

namespace {

class Editor : public PluginGUIEditor {
public:
    // The owner is an opaque pointer that getEffect() returns unchanged, so the address of an int
    // serves here.
    explicit Editor(void* owner) : PluginGUIEditor(owner) {}
    // Stores the pointer without taking a reference; the test keeps the frame's creation reference
    // and must release it.
    void setFrame(CFrame* frame) { mFrame = frame; }
};

// Remembers the last press and counts presses and releases apart, so a lost or doubled half of a
// click shows. The starting position (-1,-1) lies outside the view and cannot pass for a real
// press.
class Pressable : public CView {
public:
    using CView::CView;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override
    {
        pressedAt = where;
        pressedButtons = buttons;
        ++presses;
        return kMouseEventHandled;
    }
    CMouseEventResult onMouseUp(CPoint&, const long&) override
    {
        ++releases;
        return kMouseEventHandled;
    }
    CPoint pressedAt{-1, -1};
    long pressedButtons = 0;
    int presses = 0;
    int releases = 0;
};

// A mouse event of `kind` at (15, 20), sent to the window's handlers.
void SendMouse(WindowRef window, UInt32 kind)
{
    EventRef event = nullptr;
    EXPECT_EQ(CreateEvent(nullptr, kEventClassMouse, kind, 0, 0, &event), noErr);
    // Inside the 10 to 30 square of the target view, so an event that gets through must change its
    // counters.
    HIPoint at{15, 20};
    EXPECT_EQ(SetEventParameter(event, kEventParamMouseLocation, typeHIPoint, sizeof at, &at), noErr);
    (void)platform::carbon::SendWindowEvent(window, event); // handled or not: the test looks at what the editor saw
    ReleaseEvent(event);
}

TEST(PluginGUIEditor, AFrameInACarbonWindowDrawsItsContentAndTakesItsMouse)
{
    // A Carbon Rect runs top, left, bottom, right: this is 60 wide and 40 high, the same size as
    // the frame's CRect(0, 0, 60, 40).
    Rect bounds{0, 0, 40, 60};
    WindowRef window = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
    int owner = 0;
    Editor editor(&owner);
    EXPECT_EQ(editor.getEffect(), &owner);
    ASSERT_TRUE(editor.open(window));
    EXPECT_EQ(editor.getSystemWindow(), window);

    auto* frame = new CFrame(CRect(0, 0, 60, 40), window, &editor);
    ASSERT_TRUE(frame->isOpen());
    editor.setFrame(frame);
    frame->setBackgroundColor(kGreyCColor);
    auto* target = new Pressable(CRect(10, 10, 30, 30));
    EXPECT_TRUE(frame->addView(target));
    // Idling the editor draws its frame, so setFrame has to come before this.
    editor.idle();

    // Reads the surface as 32-bit pixels with alpha in the top byte. Pixel 0 is the top left
    // corner, outside the target view, so it shows the background.
    auto* pixels = reinterpret_cast<const uint32_t*>(
        cairo_image_surface_get_data(platform::carbon::WindowContentSurface(window)));
    EXPECT_EQ(pixels[0], 0xFF7F7F7Fu); // the frame's grey

    EventRef down = nullptr;
    EXPECT_EQ(CreateEvent(nullptr, kEventClassMouse, kEventMouseDown, 0, 0, &down), noErr);
    HIPoint at{15, 20};
    EXPECT_EQ(SetEventParameter(down, kEventParamMouseLocation, typeHIPoint, sizeof at, &at), noErr);
    EXPECT_EQ(platform::carbon::SendWindowEvent(window, down), eventNotHandledErr); // goes on to older handlers
    ReleaseEvent(down);
    // No button was set on the event, and the view is told of the left one.
    EXPECT_EQ(target->pressedButtons, kLButton);
    EXPECT_EQ(target->pressedAt.x, 15);
    EXPECT_EQ(target->pressedAt.y, 20);

    // Cleared before the frame is released, so that the close below does not find a pointer to a
    // destroyed frame.
    editor.setFrame(nullptr);
    frame->forget();
    editor.close();
    EXPECT_EQ(ReleaseWindow(window), noErr);
}

// While a sheet is shown on the window, a click does not reach the frame;
// a click begun before the sheet came ends there; after the sheet, clicks
// reach it again.
TEST(PluginGUIEditor, ASheetOnTheWindowKeepsItsClicksFromTheFrame)
{
    Rect bounds{0, 0, 40, 60}, sheetBounds{0, 0, 10, 20};
    WindowRef window = nullptr, sheet = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
    ASSERT_EQ(CreateNewWindow(kSheetWindowClass, 0, &sheetBounds, &sheet), noErr);
    int owner = 0;
    Editor editor(&owner);
    ASSERT_TRUE(editor.open(window));
    auto* frame = new CFrame(CRect(0, 0, 60, 40), window, &editor);
    editor.setFrame(frame);
    auto* target = new Pressable(CRect(10, 10, 30, 30));
    EXPECT_TRUE(frame->addView(target));

    ASSERT_EQ(ShowSheetWindow(sheet, window), noErr);
    // Neither half of this click may arrive: a release without its press would be as wrong as the
    // press.
    SendMouse(window, kEventMouseDown);
    SendMouse(window, kEventMouseUp);
    EXPECT_EQ(target->presses, 0);
    EXPECT_EQ(target->releases, 0);
    EXPECT_EQ(HideSheetWindow(sheet), noErr);
    SendMouse(window, kEventMouseDown);
    EXPECT_EQ(ShowSheetWindow(sheet, window), noErr); // shown while the button is held
    // The press was taken before the sheet appeared, so the view must still get its one release,
    // or it would stay pressed.
    SendMouse(window, kEventMouseUp);
    EXPECT_EQ(target->presses, 1);
    EXPECT_EQ(target->releases, 1);
    EXPECT_EQ(HideSheetWindow(sheet), noErr);
    SendMouse(window, kEventMouseDown);
    SendMouse(window, kEventMouseUp);
    // The counters are never reset: one click from before plus this one makes 2.
    EXPECT_EQ(target->presses, 2);
    EXPECT_EQ(target->releases, 2);

    editor.setFrame(nullptr);
    frame->forget();
    editor.close();
    // The sheet is hidden by now and goes before the window it was shown on.
    EXPECT_EQ(ReleaseWindow(sheet), noErr);
    EXPECT_EQ(ReleaseWindow(window), noErr);
}

} // namespace
