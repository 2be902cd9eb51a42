/*
 * Exercises KBitmap from loading by name to tiled drawing. A test puts numbered pictures into the
 * bundle, loads one through the fixture, draws it into an offscreen context and compares pixels.
 * PixelColor(x, y) gives the colour a numbered picture has at that place, so a wrong pixel shows
 * that the wrong source position was drawn. The fixture keeps the loaded bitmap in one pointer and
 * releases it after the test.
 */
#include "plugin/editor/KBitmap.h"
#include "plugin/editor/tests/SkinTestBundle.h"
#include "platform/vstgui/CDrawContext.h"

#include <functional>
#include <utility>

namespace {

using skintest::PixelColor;

class Bitmaps : public skintest::SkinBundle {
protected:
    // The fixture owns the one reference made here. Call it at most once in a test: a second call
    // would overwrite the pointer before the first bitmap is released.
    KBitmap* Load(const std::string& name)
    {
        bitmap = new KBitmap(name);
        return bitmap;
    }
    void TearDown() override
    {
        // The pointer is still null in a test that makes its bitmaps itself and does not call
        // Load.
        if (bitmap)
            bitmap->forget();
    }
    // Every pixel of the context shows the picture's pixel that `source`
    // maps it to.
    static void ExpectMapped(const CDrawContext& context, const std::function<CPoint(CCoord, CCoord)>& source)
    {
        // Counts mismatches only, because && reaches the increment just for a wrong pixel. The
        // first five are reported, so a wholly wrong 100 by 50 context does not print 5000
        // failures.
        int wrong = 0;
        for (CCoord y = 0; y < context.getHeight(); ++y)
            for (CCoord x = 0; x < context.getWidth(); ++x) {
                const CPoint s = source(x, y);
                if (!(context.getPoint(CPoint(x, y)) == PixelColor(s.x, s.y)) && wrong++ < 5)
                    ADD_FAILURE() << "at " << x << "," << y << " expected source " << s.x << "," << s.y;
            }
    }
    KBitmap* bitmap = nullptr;
};

TEST_F(Bitmaps, LoadsTheResourceOfItsName)
{
    AddPicture("knob.png", skintest::NumberedPicture(4, 3));
    Load("knob.png");
    EXPECT_TRUE(bitmap->isLoaded());
    EXPECT_EQ(bitmap->getName(), "knob.png");
    EXPECT_EQ(bitmap->getWidth(), 4);
    EXPECT_EQ(bitmap->getHeight(), 3);
    EXPECT_FALSE(bitmap->getTiled());
    EXPECT_EQ(bitmap->getTileInsetRect(), CRect());
    EXPECT_EQ(bitmap->getPixel(CPoint(3, 2)), PixelColor(3, 2));
    // Column 4 is one past the last of a picture 4 wide. Reading there gives transparent black.
    EXPECT_EQ(bitmap->getPixel(CPoint(4, 0)), (CColor{0, 0, 0, 0}));
    bitmap->dispose(); // shared skin images stay
    EXPECT_TRUE(bitmap->isLoaded());
}

TEST_F(Bitmaps, MissingOrDamagedImagesDoNotLoad)
{
    AddFile("text.png", "not a picture");
    // The explicit length 16 keeps the zero bytes in the string. Without it the text would end at
    // the first of them, after the eight bytes of the PNG signature, and the start of the header
    // chunk would be lost.
    AddFile("cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    AddPicture("up.png", skintest::NumberedPicture(2, 2));
    // The last two names lead to up.png, which does exist, by a path. They must fail as well: only
    // a plain name inside the bundle counts.
    for (const char* name : {"missing.png", "text.png", "cut.png", "", "../Resources/up.png", "/up.png"}) {
        KBitmap* b = new KBitmap(name);
        EXPECT_FALSE(b->isLoaded()) << name;
        EXPECT_EQ(b->getPixel(CPoint()), (CColor{0, 0, 0, 0}));
        COffscreenContext context(4, 4, kBlackCColor);
        b->setTiled(true);
        b->draw(&context, CRect(0, 0, 4, 4)); // draws nothing
        EXPECT_EQ(context.getPoint(CPoint(1, 1)), kBlackCColor);
        b->forget();
    }
}

TEST_F(Bitmaps, UntiledDrawsFromTheOffsetWithAlpha)
{
    AddPicture("p.png", skintest::NumberedPicture(10, 10));
    Load("p.png");
    COffscreenContext context(4, 4, kBlackCColor);
    // Context pixel (0, 0) shows picture pixel (3, 5) and (3, 3) shows (6, 8), so the whole read
    // stays inside the 10 by 10 picture.
    bitmap->draw(&context, CRect(0, 0, 4, 4), CPoint(3, 5));
    ExpectMapped(context, [](CCoord x, CCoord y) { return CPoint(x + 3, y + 5); });

    COffscreenContext faded(1, 1, kBlackCColor);
    bitmap->draw(&faded, CRect(0, 0, 1, 1), CPoint(9, 0), 0.5f); // colour 72, 0, 128
    const CColor c = faded.getPoint(CPoint());
    EXPECT_NEAR(c.red, 36, 1);
    EXPECT_NEAR(c.blue, 64, 1);
}

TEST_F(Bitmaps, TiledFillsByNinePartsThroughEveryDrawCall)
{
    AddPicture("frame.png", skintest::NumberedPicture(30, 30));
    Load("frame.png");
    bitmap->setTiled(true);
    // The four numbers are border widths, not coordinates. On a 30 by 30 picture they leave a
    // centre of 10 by 10.
    bitmap->setTileInsetRect(CRect(10, 10, 10, 10));
    // Controls draw skins through the kit's calls as well; the offset is
    // ignored when tiled.
    const std::pair<const char*, std::function<void(CBitmap&, CDrawContext*)>> calls[] = {
        {"draw", [](CBitmap& b, CDrawContext* c) { b.draw(c, CRect(0, 0, 100, 50), CPoint(7, 7)); }},
        {"drawTransparent", [](CBitmap& b, CDrawContext* c) { b.drawTransparent(c, CRect(0, 0, 100, 50), CPoint(7, 7)); }},
        {"drawAlphaBlend", [](CBitmap& b, CDrawContext* c) { b.drawAlphaBlend(c, CRect(0, 0, 100, 50), CPoint(7, 7), 255); }},
    };
    // Corners once, edges repeat a 10-pixel piece, the centre in both ways.
    auto axis = [](CCoord v, CCoord end) { return v < 10 ? v : v >= end - 10 ? v - (end - 30) : 10 + (v - 10) % 10; };
    // Traced through axis for a width of 100: x 5 maps to 5, x 37 to 10 + 27 % 10 = 17, and x 95
    // to 95 - 70 = 25.
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        COffscreenContext context(100, 50, kBlackCColor);
        call(*bitmap, &context);
        ExpectMapped(context, [&](CCoord x, CCoord y) { return CPoint(axis(x, 100), axis(y, 50)); });
    }
}

TEST_F(Bitmaps, ZeroInsetRepeatsTheWholeImage)
{
    AddPicture("tile.png", skintest::NumberedPicture(10, 10));
    Load("tile.png");
    bitmap->setTiled(true);
    // 25 is no multiple of 10, so the last tile in each direction is cut after 5 pixels.
    COffscreenContext context(25, 25, kBlackCColor);
    bitmap->draw(&context, CRect(0, 0, 25, 25), CPoint(), 1.f);
    ExpectMapped(context, [](CCoord x, CCoord y) { return CPoint(x % 10, y % 10); });
}

TEST_F(Bitmaps, TileRectsAreNormalised)
{
    AddPicture("t.png", skintest::NumberedPicture(2, 2));
    Load("t.png");
    struct Case {
        CRect rect, inset;
        // Order of the parts: top, left, right, bottom, then the corners top left, top right,
        // bottom left, bottom right, and the centre last. In the second case the inner edges come
        // out as 0 + 8 = 8 and 10 - 8 = 2, and are exchanged so that left stays below right.
        CRect parts[9];
    } cases[] = {
        {{0, 0, 30, 30},
         {10, 10, 10, 10},
         {{10, 0, 20, 10},
          {0, 10, 10, 20},
          {20, 10, 30, 20},
          {10, 20, 20, 30},
          {0, 0, 10, 10},
          {20, 0, 30, 10},
          {0, 20, 10, 30},
          {20, 20, 30, 30},
          {10, 10, 20, 20}}},
        // Insets wider than the rectangle: the inner edges swap.
        {{0, 0, 10, 4},
         {8, 0, 8, 0},
         {{2, 0, 8, 0},
          {0, 0, 2, 4},
          {8, 0, 10, 4},
          {2, 4, 8, 4},
          {0, 0, 2, 0},
          {8, 0, 10, 0},
          {0, 4, 2, 4},
          {8, 4, 10, 4},
          {2, 0, 8, 4}}},
    };
    for (const Case& c : cases) {
        CRect parts[9];
        bitmap->calcTileRects(c.rect, c.inset, parts);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(parts[i], c.parts[i]) << "part " << i;
    }
}

TEST_F(Bitmaps, HugeDestinationsDrawOnlyTheirVisiblePart)
{
    AddPicture("dot.png", skintest::NumberedPicture(1, 1));
    Load("dot.png");
    bitmap->setTiled(true);
    COffscreenContext context(8, 8, kBlackCColor);
    context.setClipRect(CRect(2, 2, 6, 6));
    // With a tile of one pixel this destination holds 4 * 10^18 tiles, so the loop has to be
    // limited to the clip rectangle. Its width of 2000000000 still fits a 32-bit integer.
    bitmap->draw(&context, CRect(-1000000000, -1000000000, 1000000000, 1000000000));
    EXPECT_EQ(context.getPoint(CPoint(2, 2)), PixelColor(0, 0));
    EXPECT_EQ(context.getPoint(CPoint(5, 5)), PixelColor(0, 0));
    // The right and bottom edges of the clip are exclusive: 5 is still painted, 6 is not.
    EXPECT_EQ(context.getPoint(CPoint(6, 6)), kBlackCColor);
}

} // namespace
