#include "controlcenter/gui/BitmapFont.h"
#include "plugin/editor/KBitmap.h"
#include "plugin/editor/KBitmapFont.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/testing/TestPictures.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using platform::vstgui::test::Picture;

constexpr int kA = 'A' - 32;
constexpr int kB = 'B' - 32;

// A strip of `cells` bands of lineHeight rows, band k's marker (pure green)
// in column widths[k] of its first row.
CBitmap* Strip(int width, int lineHeight, int cells, const std::map<int, int>& markers)
{
    Picture picture(width, lineHeight * cells, CColor{0, 0, 255, 255});
    for (const auto& [cell, column] : markers)
        picture.Set(column, cell * lineHeight, CColor{0, 255, 0, 255});
    EXPECT_TRUE(picture.Save("/strip.png"));
    auto* bitmap = new CBitmap;
    EXPECT_TRUE(bitmap->loadFromPath("/strip.png"));
    return bitmap;
}

// Both fonts measure a strip the same way; the application's font has no
// glyphs for an image too small for one band.
TEST(GlyphStripFonts, BothFontsMeasureAStripAlike)
{
    platform::test::TempRoot root;
    struct Case {
        const char* what;
        int lineHeight, cells;
        std::map<int, int> markers;
        int expectedLineHeight, expectedGlyphs, widthA, widthB;
    } cases[] = {
        {"markers give widths", 10, 96, {{0, 3}, {1, 3}, {kA, 8}, {kB, 10}}, 10, 96, 7, 9},
        {"no marker: the full width", 12, 80, {{0, 3}, {1, 3}, {kA, 8}}, 12, 80, 7, 100},
        {"column-0 marker: width 0", 10, 96, {{0, 3}, {1, 3}, {kA, 0}, {kB, 1}}, 10, 96, 0, 0},
        {"no markers at all", 10, 96, {}, 10, 96, 100, 100},
    };
    for (const Case& c : cases) {
        CBitmap* picture = Strip(100, c.lineHeight, c.cells, c.markers);
        auto* skin = new KBitmap(*picture);
        auto* editorFont = new KBitmapFont(skin);
        Morvex::GUI::BitmapFont appFont(picture);
        for (int i = 0; i < 2; ++i) {
            const bool editor = i == 0;
            SCOPED_TRACE(std::string(c.what) + (editor ? " (editor)" : " (application)"));
            EXPECT_EQ(editor ? editorFont->getLineHeight() : appFont.getLineHeight(), c.expectedLineHeight);
            EXPECT_EQ(editor ? editorFont->getGlyphCount() : appFont.getGlyphCount(), c.expectedGlyphs);
            const auto width = [&](const char* text) {
                return editor ? editorFont->getStringWidth(text) : appFont.getStringWidth(text);
            };
            EXPECT_EQ(width("A"), c.widthA);
            EXPECT_EQ(width("B"), c.widthB);
            EXPECT_EQ(width("AB\x1f\x01"), c.widthA + c.widthB); // characters without glyphs add nothing
        }
        editorFont->forget();
        skin->forget();
        picture->forget();
    }
}

// Where the line-height search stops is each font's own: the editor
// searches below 0.05 (single precision) x H, so a 200-row strip has its
// row 10 searched; the application below 5 % truncated, so it has not.
TEST(GlyphStripFonts, EachFontSearchesTheRowsOfItsOwnRule)
{
    platform::test::TempRoot root;
    struct Case {
        int lineHeight, cells;
        int editorLineHeight, editorGlyphs, appLineHeight, appGlyphs;
    } cases[] = {
        {10, 20, 10, 20, 2, 96}, // 16 x 200: the marker row is the bound itself
        {12, 96, 12, 96, 12, 96}, // 16 x 1152: row 12 lies well inside both
        {10, 30, 10, 30, 10, 30}, // 16 x 300: row 10 lies below both bounds (15)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cells << " cells of " << c.lineHeight);
        std::map<int, int> markers;
        for (int cell = 0; cell < c.cells; ++cell)
            markers[cell] = 5;
        CBitmap* picture = Strip(16, c.lineHeight, c.cells, markers);
        auto* skin = new KBitmap(*picture);
        auto* editorFont = new KBitmapFont(skin);
        Morvex::GUI::BitmapFont appFont(picture);
        EXPECT_EQ(editorFont->getLineHeight(), c.editorLineHeight);
        EXPECT_EQ(editorFont->getGlyphCount(), c.editorGlyphs);
        EXPECT_EQ(appFont.getLineHeight(), c.appLineHeight);
        EXPECT_EQ(appFont.getGlyphCount(), c.appGlyphs);
        editorFont->forget();
        skin->forget();
        picture->forget();
    }
}

TEST(GlyphStripFonts, StringWidthsSaturate)
{
    platform::test::TempRoot root;
    CBitmap* picture = Strip(100, 10, 96, {{0, 3}, {1, 3}});
    Morvex::GUI::BitmapFont appFont(picture);
    const std::string text(30'000'000, 'A'); // 99 pixels each
    EXPECT_EQ(appFont.getStringWidth(text.c_str()), INT32_MAX);
    picture->forget();
}

TEST(GlyphStripFonts, ApplicationFontHasNoGlyphsInATooSmallImage)
{
    platform::test::TempRoot root;
    CBitmap* picture = Strip(20, 1, 50, {});
    Morvex::GUI::BitmapFont appFont(picture);
    EXPECT_EQ(appFont.getGlyphCount(), 0);
    EXPECT_EQ(appFont.getStringWidth("A"), 0);
    auto* skin = new KBitmap(*picture);
    auto* editorFont = new KBitmapFont(skin);
    EXPECT_EQ(editorFont->getGlyphCount(), 96); // the editor measures from row 0
    editorFont->forget();
    skin->forget();
    picture->forget();
}

// Both fonts hold one reference to the image they draw from: setting the
// image they already hold keeps it alive, a new one releases the old one,
// and the font's end releases the last.
TEST(GlyphStripFonts, BothFontsHoldOneReferenceToTheirImage)
{
    platform::test::TempRoot root;
    CBitmap* first = Strip(100, 10, 96, {{0, 3}, {1, 3}});
    CBitmap* second = Strip(100, 10, 96, {{0, 3}, {1, 3}});
    auto* firstSkin = new KBitmap(*first);
    auto* secondSkin = new KBitmap(*second);
    const auto check = [](auto& font, auto* one, auto* other) {
        EXPECT_EQ(one->getNbReference(), 2);
        font.setBitmap(one); // the same image: still one reference, still alive
        EXPECT_EQ(one->getNbReference(), 2);
        EXPECT_EQ(font.getLineHeight(), 10);
        font.setBitmap(other);
        EXPECT_EQ(one->getNbReference(), 1);
        EXPECT_EQ(other->getNbReference(), 2);
        EXPECT_EQ(font.getBitmap(), other);
    };
    {
        SCOPED_TRACE("application");
        {
            Morvex::GUI::BitmapFont appFont(first);
            check(appFont, first, second);
        }
        EXPECT_EQ(second->getNbReference(), 1);
    }
    {
        SCOPED_TRACE("editor");
        auto* editorFont = new KBitmapFont(firstSkin);
        check(*editorFont, firstSkin, secondSkin);
        editorFont->forget();
        EXPECT_EQ(secondSkin->getNbReference(), 1);
    }
    for (CReferenceCounter* object : std::initializer_list<CReferenceCounter*>{firstSkin, secondSkin, first, second})
        object->forget();
}

} // namespace
