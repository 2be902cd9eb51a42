/*
 * Checks how a bitmap font measures and draws text. Its picture stacks the character cells
 * downwards, and a marker in a cell gives that glyph's width. The tests build such a picture, wrap
 * it in a bitmap and a font, then compare widths with the numbers put in, or draw on a black
 * context and read pixels back. Glyph colours encode cell and column, so one pixel tells which
 * part of which glyph landed there. Bitmap and font are reference counted, and the fixture gives
 * up its references after the test.
 */
#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KBitmapFont.h"
#include "plugin/editor/tests/SkinTestBundle.h"
#include "platform/vstgui/CDrawContext.h"

namespace {

using skintest::FontPicture;
using skintest::GlyphColor;

// A glyph's cell index is its character code less 32, the space: 'A' is 65 - 32 = 33, 'B' is 34.
constexpr int kA = 'A' - 32;
constexpr int kB = 'B' - 32;

class Fonts : public skintest::SkinBundle {
protected:
    // The fixture keeps one reference to the bitmap and one to the font, and the font holds
    // another to the bitmap. The members are overwritten without a release, so a second call in
    // one test must first let go of the old pair.
    KBitmapFont* Make(const skintest::Picture& picture)
    {
        AddPicture("font.png", picture);
        bitmap = new KBitmap("font.png");
        font = new KBitmapFont(bitmap);
        return font;
    }
    void TearDown() override
    {
        if (font)
            font->forget();
        if (bitmap)
            bitmap->forget();
    }
    // The first column of row y that shows a glyph, -1 for none.
    static int FirstGlyphColumn(const CDrawContext& context, CCoord y)
    {
        // Any colour but black counts as a glyph, so this works only on contexts that start out
        // black.
        for (CCoord x = 0; x < context.getWidth(); ++x)
            if (!(context.getPoint(CPoint(x, y)) == kBlackCColor))
                return x;
        return -1;
    }
    KBitmap* bitmap = nullptr;
    KBitmapFont* font = nullptr;
};

TEST_F(Fonts, MeasuresLineHeightAndWidthsFromMarkers)
{
    // The first two pictures are both 960 rows high (10 * 96 and 12 * 80), so height alone cannot
    // tell them apart; the markers must. Without markers the line height falls back to 960 / 96 =
    // 10 and a glyph takes the full 100 columns.
    struct Case {
        int lineHeight, cells;
        std::map<int, int> widths;
        int expectedLineHeight, expectedGlyphs;
        int expectedWidthA, expectedWidthB;
    } cases[] = {
        {10, 96, {{0, 3}, {1, 3}, {kA, 7}, {kB, 9}}, 10, 96, 7, 9},
        {12, 80, {{0, 3}, {1, 3}, {kA, 7}}, 12, 80, 7, 100},  // B has no marker: the full width
        {10, 96, {}, 10, 96, 100, 100},                        // no markers at all
        {10, 96, {{0, 3}, {1, 3}, {kA, -1}, {kB, 0}}, 10, 96, 0, 0}, // markers in columns 0 and 1
    };
    for (const Case& c : cases) {
        Make(FontPicture(100, c.lineHeight, c.cells, c.widths));
        EXPECT_EQ(font->getLineHeight(), c.expectedLineHeight);
        EXPECT_EQ(font->getGlyphCount(), c.expectedGlyphs);
        EXPECT_EQ(font->getStringWidth("A"), c.expectedWidthA);
        EXPECT_EQ(font->getStringWidth("B"), c.expectedWidthB);
        TearDown();
        // The framework runs TearDown once more after the test; without these nulls it would
        // forget objects already released.
        font = nullptr;
        bitmap = nullptr;
    }
}

TEST_F(Fonts, OnlyCharactersWithAGlyphCount)
{
    Make(FontPicture(100, 10, 96, {{0, 3}, {1, 3}, {kA, 7}, {kB, 9}}));
    // Tab lies below the first cell, and 0x80 gives 128 - 32 = 96, one past the last cell, so both
    // add nothing to 7 + 9 = 16. The literal is split because the hex escape would otherwise take
    // in the B.
    struct Case {
        const char* text;
        int width;
    } cases[] = {{"AB", 16}, {"A\tB", 16}, {"A\x80" "B", 16}, {"\xff", 0}, {"", 0}, {nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(font->getStringWidth(c.text), c.width) << (c.text ? c.text : "null");

    // A font without a bitmap must measure 0 and leave the context untouched.
    auto* empty = new KBitmapFont(nullptr);
    EXPECT_EQ(empty->getStringWidth("AB"), 0);
    COffscreenContext context(4, 4, kBlackCColor);
    empty->drawString(&context, CRect(0, 0, 4, 4), "AB", 0, 0, 1.f);
    EXPECT_EQ(context.getPoint(CPoint(0, 0)), kBlackCColor);
    empty->forget();
}

TEST_F(Fonts, AlignsTheLineInTheRectangle)
{
    Make(FontPicture(100, 10, 96, {{0, 3}, {1, 3}, {kA, 7}, {kB, 9}}));
    struct Case {
        int h, v;
        int x, y; // the first glyph's top-left pixel
    } cases[] = {
        {2, 0, 94, 6},  // right: 110 - 16; middle: 0 + 10 - 4
        {1, 0, 52, 6},  // centred: 60 - 8
        {0, 32, 10, 0}, // left, top
        {0, 64, 10, 10}, // bottom: 20 - 10
    };
    for (const Case& c : cases) {
        COffscreenContext context(120, 20, kBlackCColor);
        font->drawString(&context, CRect(10, 0, 110, 20), "AB", c.h, c.v, 1.f);
        SCOPED_TRACE(testing::Message() << "h " << c.h << " v " << c.v);
        EXPECT_EQ(FirstGlyphColumn(context, c.y), c.x);
        // Top alignment starts at row 0, which has no row above it to look at.
        if (c.y > 0) {
            EXPECT_EQ(FirstGlyphColumn(context, c.y - 1), -1);
        }
        // The glyph is lineHeight - 1 rows high and its width wide; B follows.
        EXPECT_EQ(context.getPoint(CPoint(c.x, c.y)), GlyphColor(kA, 0));
        // The last pixel of A: column 6 of its 7, row 8 of its 9.
        EXPECT_EQ(context.getPoint(CPoint(c.x + 6, c.y + 8)), GlyphColor(kA, 6));
        EXPECT_EQ(context.getPoint(CPoint(c.x + 7, c.y)), GlyphColor(kB, 0));
        EXPECT_EQ(context.getPoint(CPoint(c.x + 16, c.y)), kBlackCColor);
        EXPECT_EQ(FirstGlyphColumn(context, c.y + 9), -1);
    }
}

TEST_F(Fonts, CutsAtTheRectangleAndRestoresTheClip)
{
    Make(FontPicture(100, 10, 96, {{0, 3}, {1, 3}, {kA, 7}, {kB, 9}}));
    COffscreenContext context(20, 10, kBlackCColor);
    context.setClipRect(CRect(0, 0, 20, 10));
    // A fills columns 0 to 6 and B would fill 7 to 15, but the rectangle ends at 10, so only B's
    // columns 0 to 2 show.
    font->drawString(&context, CRect(0, 0, 10, 9), "AB", 0, 32, 1.f);
    EXPECT_EQ(context.getPoint(CPoint(7, 0)), GlyphColor(kB, 0)); // B starts at its first column
    EXPECT_EQ(context.getPoint(CPoint(9, 0)), GlyphColor(kB, 2));
    EXPECT_EQ(context.getPoint(CPoint(10, 0)), kBlackCColor); // cut at the edge
    // The context's clip is wider than the text rectangle, so a clip left narrowed by the drawing
    // would show here.
    CRect clip;
    context.getClipRect(clip);
    EXPECT_EQ(clip, CRect(0, 0, 20, 10));

    // A glyph cut at the left edge shows its columns from the cut on.
    COffscreenContext shifted(20, 10, kBlackCColor);
    font->drawString(&shifted, CRect(0, 0, 5, 9), "AB", 2, 32, 1.f); // starts at 5 - 16 = -11
    // A covers columns -11 to -5 and B starts at -4, so column 0 shows B's column 4.
    EXPECT_EQ(shifted.getPoint(CPoint(0, 0)), GlyphColor(kB, 4));
    EXPECT_EQ(shifted.getPoint(CPoint(5, 0)), kBlackCColor);
}

TEST_F(Fonts, DrawsWithAlpha)
{
    Make(FontPicture(100, 10, 96, {{0, 3}, {1, 3}, {kA, 7}}));
    COffscreenContext context(10, 10, kBlackCColor);
    font->drawString(&context, CRect(0, 0, 10, 10), "A", 0, 32, 0.5f);
    const CColor c = context.getPoint(CPoint(0, 0));
    // The glyph's blue is its cell index plus one, 34; half of it over black is 17, give or take
    // rounding.
    EXPECT_NEAR(c.blue, (kA + 1) / 2, 1);
    EXPECT_EQ(c.alpha, 255);
}

TEST_F(Fonts, TooSmallAnImageDrawsNothing)
{
    Make(FontPicture(4, 1, 20, {})); // 20 rows: cells of height 0
    // 20 rows shared among 96 cells is 0 in whole numbers, and drawing has to cope with that
    // height.
    EXPECT_EQ(font->getLineHeight(), 0);
    COffscreenContext context(10, 10, kBlackCColor);
    font->drawString(&context, CRect(0, 0, 10, 10), "AAA", 0, 0, 1.f);
    EXPECT_EQ(FirstGlyphColumn(context, 5), -1);
}

TEST_F(Fonts, CopiesShareTheBitmapAndMeasurements)
{
    Make(FontPicture(100, 10, 96, {{0, 3}, {1, 3}, {kA, 7}}));
    // One reference is the fixture's, the other the font's.
    EXPECT_EQ(bitmap->getNbReference(), 2);
    EXPECT_TRUE(font->isTypeOf("KBitmapFont"));
    EXPECT_TRUE(font->isTypeOf("CBaseObject"));
    EXPECT_FALSE(font->isTypeOf("KBitmap"));
    auto* copy = static_cast<KBitmapFont*>(font->newCopy());
    EXPECT_EQ(copy->getNbReference(), 1);
    EXPECT_EQ(copy->getBitmap(), bitmap);
    EXPECT_EQ(bitmap->getNbReference(), 3);
    EXPECT_EQ(copy->getStringWidth("A"), 7);
    EXPECT_EQ(copy->getLineHeight(), 10);
    // Dropping the bitmap gives back the copy's reference and clears its measurements, so "A" no
    // longer has a width.
    copy->setBitmap(nullptr);
    EXPECT_EQ(bitmap->getNbReference(), 2);
    EXPECT_EQ(copy->getStringWidth("A"), 0);
    copy->forget();
}

} // namespace
