/*
 * Drives radio buttons, progress bars and a patch browser in a real window, each bound to an
 * engine parameter. Add() hands a control to the window, values are changed by scripted mouse
 * input or directly in the engine, and idle() draws the result. The tests then read pixels from
 * the window's context, whose colours tell the button state, the bar or the glyph. Pictures are
 * kept in the fixture until the controls are gone.
 */
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/gui/Bitmap.h"
#include "controlcenter/gui/Frame.h"
#include "controlcenter/gui/PatchBrowser.h"
#include "controlcenter/gui/ProgressBar.h"
#include "controlcenter/gui/RadioButton.h"
#include "controlcenter/gui/tests/GuiTestBundle.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/ScriptedInput.h"

namespace {

using guitest::kOff;
using guitest::kOn;
using guitest::Picture;

class Controls : public guitest::Bundle {
protected:
    void TearDown() override
    {
        // The controls go before the pictures they draw with, and then the fixture's own
        // references are released.
        window.removeAll();
        for (auto* bitmap : bitmaps)
            bitmap->forget();
    }
    Morvex::GUI::Bitmap* Load(const std::string& file, const Picture& picture)
    {
        AddPicture(file, picture);
        bitmaps.push_back(new Morvex::GUI::Bitmap(("PNG/" + file).c_str()));
        return bitmaps.back();
    }
    template <typename View>
    View* Add(View* view)
    {
        // The window takes the view over, so the tests never delete one themselves.
        EXPECT_TRUE(window.addView(view));
        view->PostConstructor();
        return view;
    }
    CColor At(CCoord x, CCoord y) const { return window.getContext()->getPoint(CPoint(x, y)); }

    std::vector<Morvex::GUI::Bitmap*> bitmaps;
    guitest::CountingListener listener;
    Morvex::GUI::Frame window{CRect(0, 0, 200, 200), nullptr, nullptr};
};

TEST_F(Controls, RadioButtonsShowAndSetTheirOwnValue)
{
    // The two states lie one below the other, off in rows 0 to 9 and on in rows 10 to 19.
    auto* strip = Load("button.png", Picture(10, 20, kOff).Fill(CRect(0, 10, 10, 20), kOn));
    for (int v = 0; v < 3; ++v)
        Add(new Morvex::GUI::RadioButton(P("Mode"), v, CRect(20 * v, 0, 20 * v + 10, 10), &listener, 0, strip,
                                         nullptr));
    // The buttons start at 0, 20 and 40 and are 10 wide, so 5, 25 and 45 are their middles.
    // Drawing comes first, as the window's pixels follow the parameter only then.
    const auto shown = [this] {
        window.idle();
        return std::vector<bool>{At(5, 5) == kOn, At(25, 5) == kOn, At(45, 5) == kOn};
    };
    EXPECT_EQ(shown(), std::vector<bool>({true, false, false}));
    platform::vstgui::Click(&window, CPoint(45, 5));
    EXPECT_EQ(P("Mode")->GetValue(0), 2);
    EXPECT_EQ(shown(), std::vector<bool>({false, false, true}));
    EXPECT_EQ(listener.calls, 1);
    // The parameter already holds 2, so the button's value stays the same, it does not become
    // dirty and the listener is not called.
    platform::vstgui::Click(&window, CPoint(45, 5)); // again: no change, no toggle back
    EXPECT_EQ(P("Mode")->GetValue(0), 2);
    EXPECT_EQ(listener.calls, 1);
    // The drag ends outside all three buttons, where moves are ignored, so the 1 set by the press
    // stays.
    platform::vstgui::Drag(&window, CPoint(25, 5), CPoint(100, 100)); // the press sets it
    EXPECT_EQ(P("Mode")->GetValue(0), 1);
}

TEST_F(Controls, ProgressBarFillsItsShareOfTheWidth)
{
    Add(new Morvex::GUI::ProgressBar(P("Progress"), CRect(0, 0, 101, 5), &listener, 0, nullptr, nullptr,
                                     kRedCColor, kBlueCColor));
    auto* bar = Load("bar.png", Picture(101, 5, kGreenCColor));
    auto* back = Load("back.png", Picture(101, 5, kWhiteCColor));
    Add(new Morvex::GUI::ProgressBar(P("Progress"), CRect(0, 10, 101, 15), &listener, 0, bar, back, kRedCColor,
                                     kBlueCColor));
    // The width of 101 shows the rounding: half of it is 50.5, and the bar ends after column 49.
    // Rounded up, it would cover column 50 too.
    struct Case {
        int value;
        CCoord barEnd; // first column without bar
    } cases[] = {{0, 0}, {50, 50}, {100, 101}};
    for (const Case& c : cases) {
        P("Progress")->SetValue(0, c.value, 0);
        window.idle();
        // An empty bar has no last column to probe, and a full one leaves no background column.
        if (c.barEnd > 0) {
            EXPECT_EQ(At(c.barEnd - 1, 2), kRedCColor) << c.value;
            EXPECT_EQ(At(c.barEnd - 1, 12), kGreenCColor) << c.value;
        }
        if (c.barEnd < 101) {
            EXPECT_EQ(At(c.barEnd, 2), kBlueCColor) << c.value;
            EXPECT_EQ(At(c.barEnd, 12), kWhiteCColor) << c.value;
        }
    }
}

TEST_F(Controls, PatchBrowserShowsValueTextsInCutCells)
{
    auto* font = Load("font.png", guitest::FontPicture(12, guitest::AllGlyphs(8)));
    // The cells take only the left and top of this rectangle, so the probes below reach well
    // beyond its 20 by 10.
    Add(new Morvex::GUI::PatchBrowser(P("Name"), CRect(10, 20, 30, 30), &listener, 0, font));
    window.idle();
    // Red is the glyph's index plus 1 and the first glyph is the space, 32: an A, 65, has index 33
    // and red 34.
    const auto glyph = [this](CCoord x, CCoord y) {
        const CColor c = At(x, y);
        return c.alpha == 255 && c.blue == 255 ? static_cast<char>(c.red - 1 + 32) : '\0';
    };
    // Value 0 "Ab" in cell 0, value 1 "Bank A/Ba" in cell 1 (11 rows down).
    EXPECT_EQ(glyph(10, 20), 'A');
    EXPECT_EQ(glyph(18, 20), 'b');
    EXPECT_EQ(glyph(10, 31), 'B');
    EXPECT_EQ(glyph(10, 20 + 7), 'A'); // cells are 8 rows high...
    EXPECT_EQ(glyph(10, 20 + 8), '\0');
    // Glyphs are 8 wide, so column 59 lies in the eighth, columns 56 to 63, which is the second B
    // of "Bank A/Ba".
    EXPECT_EQ(glyph(10 + 59, 31), 'B'); // ... and 60 columns wide: 72 columns cut
    EXPECT_EQ(glyph(10 + 60, 31), '\0');
    EXPECT_EQ(glyph(10, 20 + 11 * 3), '\0'); // value 3 has no text
    EXPECT_EQ(glyph(10 + 80, 20), '\0');     // nor value 16 in the next column
}

} // namespace
