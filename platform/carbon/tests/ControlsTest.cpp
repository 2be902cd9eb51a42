// Windows from an interface description, their controls by identifier,
// PNG images, sheets and the scripted input of a sheet.
#include "platform/carbon/AppleEvents.h"
#include "platform/carbon/Controls.h"
#include "platform/carbon/Menus.h"
#include "platform/carbon/Nib.h"
#include "platform/corefoundation/CFBundle.h"
#include "platform/system/testing/TempRoot.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The bundle path is a path inside the temporary root. The fixture writes the bundle's files under
// it and then names it as the main bundle.
const std::string kBundle = "/Applications/Test.app";

// One description serves the fixture's tests, so changing an id, position or range here changes
// what they expect. Ids 1, 3, 4, 5 and 6 exist, which lets the tests use 9 as an unknown one. The
// image view covers x 10 to 30 and y 50 to 70, clear of the edit field starting at x 40 and the
// button starting at x 120, so its pixels can be checked. The button's command is padded with two
// spaces to make a four-character code.
const char* kDescription = R"(<?xml version="1.0"?>
<interface>
  <window name="Parent" class="document" width="300" height="200" title="Main"/>
  <window name="Sheet" class="sheet" width="200" height="80" title="Progress">
    <text signature="PROG" id="1" left="10" top="5" width="180" height="16">Start</text>
    <progress signature="PROG" id="3" left="10" top="30" width="180" height="12" min="0" max="100" indeterminate="1"/>
    <image signature="PROG" id="4" left="10" top="50" width="20" height="20"/>
    <button signature="PROG" id="5" left="120" top="50" width="70" height="22" command="ok  ">OK</button>
    <edittext signature="PROG" id="6" left="40" top="50" width="70" height="22">typed</edittext>
  </window>
  <menubar name="Bar">
    <menu title="App"><item title="Quit" command="quit"/></menu>
    <menu title="Device"><item title="Chooser" command="300"/><item title="Files" command="BINF" hidden="1"/></menu>
  </menubar>
</interface>
)";

// The caller owns the returned string and has to release it.
CFStringRef Str(const char* text) { return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8); }

// Encodes a picture of one colour in memory, as the bytes of a PNG file. The red part runs from 0
// to 1 with green and blue at 0, so 1.0 gives pure red.
std::string Png(int width, int height, double red)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, red, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string bytes;
    // Cairo may deliver the encoded data in several pieces, so the callback appends to the string
    // and does not assign it.
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

// Loads a picture by the same steps a Carbon program takes: path, URL, data provider, image. The
// result is null when no provider could be made or the data is refused as PNG. Otherwise the
// caller owns the image.
CGImageRef LoadImage(const std::string& path)
{
    CFStringRef string = Str(path.c_str());
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, string, kCFURLPOSIXPathStyle, false);
    CFRelease(string);
    CGDataProviderRef provider = CGDataProviderCreateWithURL(url);
    CFRelease(url);
    CGImageRef image = provider ? CGImageCreateWithPNGDataProvider(provider, nullptr, true, kCGRenderingIntentDefault)
                                : nullptr;
    CGDataProviderRelease(provider);
    return image;
}

// Gives a test its own file root holding an application bundle, with the interface description
// already opened as nib. The helpers record a failure and carry on, so a test that cannot go on
// with a null result has to assert on it itself.
class CarbonControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the description must be on disk and the bundle path set before the
        // nib is looked up, because the lookup gets just the name "Windows" and finds Windows.nib
        // in the main bundle's resources.
        ASSERT_TRUE(root.WriteFile(kBundle + "/Contents/Resources/Windows.nib", kDescription));
        platform::cf::SetMainBundlePath(kBundle);
        CFStringRef name = Str("Windows");
        ASSERT_EQ(CreateNibReference(name, &nib), noErr);
        CFRelease(name);
    }
    void TearDown() override
    {
        DisposeNibReference(nib);
        // Queued sheet input lives outside the fixture, so it is dropped here and cannot reach a
        // sheet shown by a later test.
        platform::carbon::ClearSheetInput();
    }
    // The window belongs to the caller, who has to release it. With an unknown name the failure is
    // recorded and null comes back.
    WindowRef Make(const char* name)
    {
        CFStringRef string = Str(name);
        WindowRef window = nullptr;
        EXPECT_EQ(CreateWindowFromNib(nib, string, &window), noErr) << name;
        CFRelease(string);
        return window;
    }
    // Finds a control by its id under the signature 'PROG', which the controls in the description
    // share.
    ControlRef Control(WindowRef window, SInt32 id)
    {
        const ControlID cid{'PROG', id};
        ControlRef control = nullptr;
        EXPECT_EQ(GetControlByID(window, &cid, &control), noErr) << id;
        return control;
    }
    // Reads the state as it is at this moment, so a test has to call it again after changing the
    // control.
    platform::carbon::ControlState State(ControlRef control)
    {
        platform::carbon::ControlState state{};
        EXPECT_TRUE(platform::carbon::GetControlState(control, &state));
        return state;
    }

    platform::test::TempRoot root;
    // This initialiser runs while the fixture is being constructed, before SetUp, and writes
    // through root. Members are initialised in the order they are declared, so root has to stay
    // above it.
    bool made = root.WriteFile(kBundle + "/Contents/PkgInfo", "APPL????");
    IBNibRef nib = nullptr;
};

TEST_F(CarbonControls, DescriptionsGiveWindowsWithTheirControls)
{
    WindowRef sheet = Make("Sheet");
    ASSERT_NE(sheet, nullptr);
    // Creating a window does not show it; that takes a separate call.
    EXPECT_FALSE(IsWindowVisible(sheet));
    Rect bounds{};
    // The content region leaves out any window frame, so its size is exactly the 200 by 80 of the
    // description.
    EXPECT_EQ(GetWindowBounds(sheet, kWindowContentRgn, &bounds), noErr);
    EXPECT_EQ(bounds.right - bounds.left, 200);
    EXPECT_EQ(bounds.bottom - bounds.top, 80);
    EXPECT_EQ(State(Control(sheet, 1)).text, "Start");
    EXPECT_TRUE(State(Control(sheet, 3)).indeterminate);

    WindowRef none = nullptr;
    CFStringRef missing = Str("Missing");
    // Two kinds of absence give two errors: here the nib is open but has no window of that name,
    // while below there is no nib file of that name at all.
    EXPECT_EQ(CreateWindowFromNib(nib, missing, &none), kIBCarbonRuntimeCantFindObject);
    IBNibRef other = nullptr;
    EXPECT_EQ(CreateNibReference(missing, &other), kIBCarbonRuntimeCantFindNibFile);
    CFRelease(missing);
    const ControlID unknown{'PROG', 9};
    ControlRef control = nullptr;
    EXPECT_EQ(GetControlByID(sheet, &unknown, &control), errUnknownControl);
    EXPECT_EQ(ReleaseWindow(sheet), noErr);
}

TEST_F(CarbonControls, TextsBarsAndButtonsTakeTheirData)
{
    WindowRef sheet = Make("Sheet");
    ControlRef text = Control(sheet, 1), bar = Control(sheet, 3), button = Control(sheet, 5);
    CFStringRef line = Str("Two\nlines");
    // The data is the string reference itself, so its address and the size of a reference are
    // passed, not the characters. Our reference is released straight afterwards, yet the text is
    // read back later, so the control must hold the string by itself.
    EXPECT_EQ(SetControlData(text, kControlEntireControl, kControlStaticTextCFStringTag, sizeof line, &line), noErr);
    CFRelease(line);
    const Boolean on = true, off = false;
    EXPECT_EQ(SetControlData(text, 0, kControlStaticTextIsMultilineTag, sizeof on, &on), noErr);
    // A tag is checked against the kind of control: animating is refused by the static text and
    // accepted by the progress bar below.
    EXPECT_EQ(SetControlData(text, 0, kControlProgressBarAnimatingTag, sizeof on, &on), errDataNotSupported);
    // The description makes the bar indeterminate, so this is a real change from on to off.
    EXPECT_EQ(SetControlData(bar, 0, kControlProgressBarIndeterminateTag, sizeof off, &off), noErr);
    EXPECT_EQ(SetControlData(bar, 0, kControlProgressBarAnimatingTag, sizeof on, &on), noErr);
    SetControl32BitValue(bar, 66);
    const auto textState = State(text);
    EXPECT_EQ(textState.text, "Two\nlines");
    EXPECT_TRUE(textState.multiline);
    const auto barState = State(bar);
    EXPECT_EQ(barState.value, 66);
    EXPECT_FALSE(barState.indeterminate);
    EXPECT_TRUE(barState.animating);
    // The bar's range is 0 to 100 in the description, so 1000 is cut down to 100 and not refused.
    SetControl32BitValue(bar, 1000);
    EXPECT_EQ(GetControl32BitValue(bar), 100); // within the range

    CFStringRef title = Str("Yes");
    EXPECT_EQ(SetControlTitleWithCFString(button, title), noErr);
    CFRelease(title);
    EXPECT_EQ(State(button).text, "Yes");
    EXPECT_EQ(ReleaseWindow(sheet), noErr);
}

TEST_F(CarbonControls, EditFieldsTakeTypedTextAndTheFocus)
{
    WindowRef sheet = Make("Sheet");
    ControlRef field = Control(sheet, 6);
    CFStringRef text = nullptr;
    // The field hands out a string reference that the caller has to release, as is done below once
    // the characters are copied out.
    ASSERT_EQ(GetControlData(field, 0, kControlEditTextCFStringTag, sizeof text, &text, nullptr), noErr);
    char read[32] = {};
    EXPECT_TRUE(CFStringGetCString(text, read, sizeof read, kCFStringEncodingUTF8));
    CFRelease(text);
    EXPECT_STREQ(read, "typed");
    // The literal is split because a hex escape takes every hex digit that follows it: unsplit,
    // the "d" of "dio" would become part of the escape after BC. The two bytes C3 BC are one UTF-8
    // letter, so this also shows that typing takes text beyond ASCII.
    ASSERT_EQ(platform::carbon::TypeText(field, "St\xC3\xBC" "dio"), noErr);
    EXPECT_EQ(State(field).text, "St\xC3\xBC" "dio");
    EXPECT_EQ(platform::carbon::TypeText(Control(sheet, 1), "x"), paramErr); // a static text takes no typing

    // No control has the focus until one is given it, and asking is still not an error: the call
    // succeeds with null.
    ControlRef focus = nullptr;
    EXPECT_EQ(GetKeyboardFocus(sheet, &focus), noErr);
    EXPECT_EQ(focus, nullptr);
    EXPECT_EQ(SetKeyboardFocus(sheet, field, kControlEntireControl), noErr);
    EXPECT_EQ(GetKeyboardFocus(sheet, &focus), noErr);
    EXPECT_EQ(focus, field);
    // The static text is inactive at this point, so the check after ActivateControl shows a change
    // made by that call.
    EXPECT_FALSE(State(Control(sheet, 1)).active);
    EXPECT_EQ(ActivateControl(Control(sheet, 1)), noErr);
    EXPECT_TRUE(State(Control(sheet, 1)).active);
    EXPECT_EQ(ReleaseWindow(sheet), noErr);
}

TEST_F(CarbonControls, TheMenuBarComesFromTheDescription)
{
    // Puts a menu with a command of its own into the bar first, to show that the description
    // replaces the bar's contents and does not add to them.
    MenuRef old = nullptr;
    EXPECT_EQ(CreateNewMenu(9, 0, &old), noErr);
    EXPECT_EQ(AppendMenuItemTextWithCFString(old, nullptr, 0, 'oldc', nullptr), noErr);
    InsertMenu(old, 0);
    EXPECT_EQ(ReleaseMenu(old), noErr);
    CFStringRef name = Str("Bar");
    ASSERT_EQ(SetMenuBarFromNib(nib, name), noErr);
    CFRelease(name);
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    EXPECT_EQ(GetIndMenuItemWithCommandID(nullptr, 'oldc', 1, &menu, &item), errMenuItemNotFound);
    // The description writes commands in two ways: "quit" and "BINF" stand for four-character
    // codes, while the digits "300" are read as the number 300.
    EXPECT_EQ(GetIndMenuItemWithCommandID(nullptr, kHICommandQuit, 1, &menu, &item), noErr);
    ASSERT_EQ(GetIndMenuItemWithCommandID(nullptr, 300, 1, &menu, &item), noErr);
    MenuItemAttributes attributes = 0;
    // A hidden item is still found by its command; hiding shows up in its attributes alone.
    EXPECT_EQ(GetIndMenuItemWithCommandID(nullptr, 'BINF', 1, &menu, &item), noErr);
    EXPECT_EQ(GetMenuItemAttributes(menu, item, &attributes), noErr);
    EXPECT_TRUE(attributes & kMenuItemAttrHidden);
    CFStringRef missing = Str("Missing");
    EXPECT_EQ(SetMenuBarFromNib(nib, missing), kIBCarbonRuntimeCantFindObject);
    CFRelease(missing);
    // The menu bar outlives the fixture, so it is emptied for the tests that follow.
    ClearMenuBar();
}

TEST(CarbonAppleEvents, InstalledHandlersAnswerTheirEventsOnly)
{
    // The handler stays installed for the process: what it counts is static.
    static int calls;
    // The handler is given the address of step and stays installed after the test returns, so step
    // has to be static as well.
    static int step = 2;
    calls = 0;
    ASSERT_EQ(AEInstallEventHandler(
                  kCoreEventClass, kAEOpenApplication,
                  [](const AppleEvent*, AppleEvent*, SRefCon refcon) -> OSErr {
                      calls += *static_cast<int*>(refcon);
                      return noErr;
                  },
                  &step, false),
              noErr);
    EXPECT_EQ(platform::carbon::SendAppleEvent(kCoreEventClass, kAEOpenApplication), noErr);
    // The count goes from 0 to 2, the value of step, so the handler ran exactly once and was given
    // its own refcon.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(platform::carbon::SendAppleEvent(kCoreEventClass, 'none'), errAEEventNotHandled);
}

TEST_F(CarbonControls, OnlyPngFilesBecomeImages)
{
    // Width and height differ so that a mix-up of the two would be noticed.
    ASSERT_TRUE(root.WriteFile("/pictures/red.png", Png(4, 3, 1.0)));
    // The name ends in .png but the content is plain text, so it is the data that decides.
    ASSERT_TRUE(root.WriteFile("/pictures/text.png", "not a picture at all"));
    CGImageRef image = LoadImage("/pictures/red.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(CGImageGetWidth(image), 4u);
    EXPECT_EQ(CGImageGetHeight(image), 3u);
    EXPECT_EQ(LoadImage("/pictures/text.png"), nullptr);
    EXPECT_EQ(LoadImage("/pictures/missing.png"), nullptr);

    WindowRef sheet = Make("Sheet");
    ControlRef view = Control(sheet, 4);
    EXPECT_EQ(HIImageViewSetImage(view, image), noErr);
    EXPECT_EQ(HIImageViewSetAlpha(view, 1.0f), noErr);
    CGImageRelease(image); // the view keeps its own reference
    EXPECT_TRUE(State(view).hasImage);
    // The error comes from the kind of control: a static text has no image to set, not even a null
    // one.
    EXPECT_EQ(HIImageViewSetImage(Control(sheet, 1), nullptr), errDataNotSupported);

    // The picture is drawn into the window: the image view's area is red.
    ASSERT_TRUE(platform::carbon::WriteWindowPNG(sheet, "/pictures/sheet.png"));
    // Cairo opens files on the host directly, so the path needs the temporary root's host folder
    // in front, unlike the paths given to the platform's calls.
    cairo_surface_t* png = cairo_image_surface_create_from_png((root.HostPath() + "/pictures/sheet.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    const auto* pixels = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    // The view starts at (10, 50) and is 20 by 20, so its centre is x 20, y 60: row 60 times the
    // stride, plus 20 pixels of 4 bytes. A 4 by 3 picture drawn unscaled in the view's corner
    // would not reach this point.
    const uint32_t centre = *reinterpret_cast<const uint32_t*>(pixels + 60 * stride + 20 * 4);
    // The pixel is a 32-bit value with alpha on top, then red, green and blue: opaque pure red.
    EXPECT_EQ(centre, 0xFFFF0000u);
    cairo_surface_destroy(png);
    EXPECT_EQ(ReleaseWindow(sheet), noErr);
}

TEST_F(CarbonControls, SheetsNeedAParentAndTakeTheQueuedInput)
{
    WindowRef parent = Make("Parent");
    WindowRef sheet = Make("Sheet");
    // Without a parent the call is refused before anything changes, so the sheet stays hidden.
    EXPECT_EQ(ShowSheetWindow(sheet, nullptr), paramErr);
    EXPECT_FALSE(IsWindowVisible(sheet));

    std::vector<WindowRef> scripted;
    // The script runs inside ShowSheetWindow and gets the sheet being shown. It captures the
    // test's locals by reference, so it must have run before the test ends.
    platform::carbon::QueueSheetInput([&](WindowRef shown) {
        scripted.push_back(shown);
        // The inner lambda is called on the spot to look up the button, and its result is the
        // control to hit. The hit itself leaves the button's command in the event queue.
        EXPECT_EQ(platform::carbon::PostControlHit([&] {
            const ControlID id{'PROG', 5};
            ControlRef button = nullptr;
            EXPECT_EQ(GetControlByID(shown, &id, &button), noErr);
            return button;
        }()), noErr);
    });
    ASSERT_EQ(ShowSheetWindow(sheet, parent), noErr);
    EXPECT_TRUE(IsWindowVisible(sheet));
    EXPECT_EQ(GetSheetWindowParent(sheet), parent);
    // The script has run exactly once by the time ShowSheetWindow returns, and it got the sheet,
    // not the parent.
    EXPECT_EQ(scripted, std::vector<WindowRef>{sheet});

    // The button's command waits in the queue for the sheet.
    EventRef event = nullptr;
    // The event is already queued, so no waiting is needed. It is pulled from the queue and so has
    // to be released here.
    ASSERT_EQ(ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event), noErr);
    HICommand command{};
    EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                                &command),
              noErr);
    // This is the button's command "ok  " from the description.
    EXPECT_EQ(command.commandID, kHICommandOK);
    ReleaseEvent(event);

    EXPECT_EQ(HideSheetWindow(sheet), noErr);
    EXPECT_FALSE(IsWindowVisible(sheet));
    // Hiding also ends the tie to the parent, so the sheet no longer reports one.
    EXPECT_EQ(GetSheetWindowParent(sheet), nullptr);
    EXPECT_EQ(ReleaseWindow(sheet), noErr);
    EXPECT_EQ(ReleaseWindow(parent), noErr);
}

} // namespace
