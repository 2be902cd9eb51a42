/*
 * Checks how a font finds its glyphs in a picture, measures strings and places, wraps, cuts and
 * blends them. The test pictures give each glyph band a colour of its own, so a pixel read from an
 * offscreen context tells which glyph was drawn there. Most tests load a picture, build a font on
 * it, draw a short text and probe the edges of the expected glyphs. The fixture keeps the last
 * loaded bitmap and releases it after the test.
 */
#include "controlcenter/gui/Bitmap.h"
#include "controlcenter/gui/BitmapFont.h"
#include "controlcenter/gui/tests/GuiTestBundle.h"
#include "platform/vstgui/CDrawContext.h"

#include <string>

namespace {

using guitest::Band;
using guitest::FontPicture;
using Morvex::GUI::Bitmap;
using Morvex::GUI::BitmapFont;

class Fonts : public guitest::Bundle {
protected:
    Bitmap* Load(const guitest::Picture& picture)
    {
        AddPicture("font.png", picture);
        bitmap = new Bitmap("PNG/font.png");
        return bitmap;
    }
    void TearDown() override
    {
        if (bitmap)
            bitmap->forget();
    }
    // The glyph colour (red channel k+1) at a point, 0 for none.
    static int GlyphAt(const CDrawContext& context, CCoord x, CCoord y)
    {
        const CColor c = context.getPoint(CPoint(x, y));
        return c.blue == 255 && c.alpha == 255 ? c.red : 0;
    }
    Bitmap* bitmap = nullptr;
};

TEST_F(Fonts, ScanFindsLineHeightAndWidths)
{
    // The pictures have 12 * 96 = 1152, 12 * 20 = 240 and 10 * 40 = 400 rows, and 5 % of these are
    // 57, 12 and 20. The marker in row 12 lies within 57 but not below 12, and the one in row 10
    // lies below 20. The count is rows by height: 1152 / 12 = 96 and 400 / 10 = 40.
    struct Case {
        int lineHeight;
        int bands;
        int foundHeight;
        int foundCount;
    } cases[] = {
        {12, 96, 12, 96}, // marker of glyph 1 in row 12, within the searched 5 %
        {12, 20, 2, 96},  // 240 rows: only rows 1..11 searched, nothing found
        {10, 40, 10, 40}, // found: the count follows the height
    };
    for (const Case& c : cases) {
        std::map<int, int> widths{{0, 3}, {1, 7}};
        BitmapFont font(Load(FontPicture(c.lineHeight, widths, 16, c.bands)));
        EXPECT_EQ(font.getLineHeight(), c.foundHeight) << c.bands;
        EXPECT_EQ(font.getGlyphCount(), c.foundCount) << c.bands;
        // Each round loads a new picture and TearDown releases the last one only, so this one is
        // released here and the pointer cleared against a second release.
        bitmap->forget();
        bitmap = nullptr;
    }
}

TEST_F(Fonts, StringWidthSumsTheGlyphsCharactersHave)
{
    // A is 5 wide and B is 6. The tab, the control character and the two bytes above 127 have no
    // glyph and add nothing.
    BitmapFont font(Load(FontPicture(12, guitest::TestWidths())));
    struct Case {
        const char* text;
        int width;
    } cases[] = {
        {"A", 5}, {"AB", 11}, {"A\tB\x01", 11}, {"A\xc3\xa9", 5}, {"", 0}, {nullptr, 0},
        {"C", 16}, // no marker: as wide as the bitmap
    };
    // A null char pointer must not be streamed, so the message names it instead.
    for (const Case& c : cases)
        EXPECT_EQ(font.getStringWidth(c.text), c.width) << (c.text ? c.text : "(null)");
}

TEST_F(Fonts, DrawsGlyphsAlignedAndCutToTheRectangle)
{
    BitmapFont font(Load(FontPicture(12, guitest::TestWidths())));
    const int a = Band('A') + 1;
    const int b = Band('B') + 1;
    struct Case {
        int align;
        int placement;
        CCoord firstX; // where the A starts
        CCoord y;      // the glyphs' top row
    } cases[] = {
        {0, BitmapFont::kPlaceTop, 10, 0},
        {1, BitmapFont::kPlaceTop, 10 + 20 - 5, 0}, // centre 30, width 11
        {2, BitmapFont::kPlaceTop, 50 - 11, 0},
        {0, BitmapFont::kPlaceBottom, 10, 30 - 12},
        {0, 0, 10, 15 - 5}, // centred: 15 - int(11 * 0.5)
    };
    // "AB" is 5 + 6 = 11 wide in a rectangle from 10 to 50, so it starts at 10, 25 or 39. At the
    // top row 12 high glyphs placed at the bottom of 30 begin at 18.
    for (const Case& c : cases) {
        COffscreenContext context(60, 40, kBlackCColor);
        font.drawString(&context, CRect(10, 0, 50, 30), "AB", c.align, c.placement, 255);
        EXPECT_EQ(GlyphAt(context, c.firstX, c.y), a) << c.align << "/" << c.placement;
        EXPECT_EQ(GlyphAt(context, c.firstX + 4, c.y), a);
        EXPECT_EQ(GlyphAt(context, c.firstX + 5, c.y), b) << "the pen advances by the glyph's width";
        EXPECT_EQ(GlyphAt(context, c.firstX - 1, c.y), 0);
        // Rows 1 to 11 of the band: the marker row never shows.
        EXPECT_EQ(GlyphAt(context, c.firstX, c.y + 10), a);
        EXPECT_EQ(GlyphAt(context, c.firstX, c.y + 11), 0);
    }

    // The rectangle ends at 17: A fills the columns 10 to 14, and B, which would run from 15 to
    // 20, keeps 15 and 16.
    COffscreenContext cut(60, 40, kBlackCColor);
    font.drawString(&cut, CRect(10, 0, 17, 12), "AB", 0, BitmapFont::kPlaceTop, 255);
    EXPECT_EQ(GlyphAt(cut, 16, 1), b);
    EXPECT_EQ(GlyphAt(cut, 17, 1), 0);
}

TEST_F(Fonts, WrapsAtSpacesOnlyInATallEnoughRectangle)
{
    BitmapFont font(Load(FontPicture(12, guitest::TestWidths())));
    const int a = Band('A') + 1;
    const int b = Band('B') + 1;
    // The first line is probed at row 1. The second lies 14 rows further down, 12 for the line
    // height and 2 between the lines.
    const int line2 = 1 + 12 + 2;
    struct Case {
        const char* text;
        CCoord height;
        CCoord bX, bY; // where the B starts
    } cases[] = {
        {"A B", 30, 0, line2},       // 5 + 6 reaches the edge at 10: wraps, space dropped
        {"A B", 23, 8, 1},           // one line high: cut instead
        {"A\nB", 30, 0, line2},      // a newline always breaks
        {"A\nB", 12, 0, 99},         // ... though the next line may lie outside
    };
    // On an uncut line the B starts at 8, after 5 for the A and 3 for the space.
    for (const Case& c : cases) {
        COffscreenContext context(40, 40, kBlackCColor);
        font.drawString(&context, CRect(0, 0, 10, c.height), c.text, 0, BitmapFont::kPlaceTop, 255);
        EXPECT_EQ(GlyphAt(context, 0, 1), a) << c.text << " " << c.height;
        // A bY of 99 stands for a B outside the rectangle, so the second line's row must stay
        // empty.
        if (c.bY < c.height) {
            EXPECT_EQ(GlyphAt(context, c.bX, c.bY), b) << c.text << " " << c.height;
        } else {
            EXPECT_EQ(GlyphAt(context, 0, line2), 0) << c.text << " " << c.height;
        }
    }

    // Centred lines all start at the start computed from the whole text.
    COffscreenContext centred(40, 40, kBlackCColor);
    // The whole text is 11 wide, so both lines start at 20 - 5 = 15. Centred by itself, the B
    // would start at 17.
    font.drawString(&centred, CRect(0, 0, 40, 40), "A\nB", 1, BitmapFont::kPlaceTop, 255);
    EXPECT_EQ(GlyphAt(centred, 20 - 5, 1), a);
    EXPECT_EQ(GlyphAt(centred, 20 - 5, line2), b);
}

TEST_F(Fonts, OpacityOtherThanFullBlendsTheGlyphs)
{
    BitmapFont font(Load(FontPicture(12, guitest::TestWidths())));
    COffscreenContext context(20, 20, kBlackCColor);
    font.drawString(&context, CRect(0, 0, 20, 12), "A", 0, BitmapFont::kPlaceTop, 127);
    // A blue of 255 at opacity 127 over black gives 127, and the tolerance of 1 allows for
    // rounding.
    EXPECT_NEAR(context.getPoint(CPoint(0, 1)).blue, 127, 1);
}

TEST_F(Fonts, APictureThatDidNotLoadHasNoGlyphs)
{
    auto* missing = new Bitmap("PNG/missing.png");
    BitmapFont font(missing);
    // The font is used after this, so it has to hold a reference of its own.
    missing->forget();
    EXPECT_EQ(font.getGlyphCount(), 0);
    EXPECT_EQ(font.getStringWidth("AB"), 0);
    COffscreenContext context(10, 10, kBlackCColor);
    font.drawString(&context, CRect(0, 0, 10, 10), "AB", 0, 0, 255);
    EXPECT_EQ(context.getPoint(CPoint(0, 1)), kBlackCColor);
}

} // namespace
