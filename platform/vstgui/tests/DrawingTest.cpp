/*
 * Draws into small offscreen contexts and reads single pixels back to pin down which ones an
 * operation covers. The drawing tests work in memory alone; the bitmap tests make their own PNG
 * files under a temporary file root, load them and draw or read them. Points are mostly picked
 * just inside and just outside an edge, so a shift by one pixel fails. Where an offset was set, it
 * is put back to zero before reading, so the points checked are surface coordinates.
 */
#include "platform/vstgui/CBaseObject.h"
#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CBitmapPixelAccess.h"
#include "platform/vstgui/CDrawContext.h"
#include "platform/vstgui/testing/TestPictures.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

namespace {

using platform::vstgui::test::Picture;

TEST(DrawContext, FillsWithinOffsetAndClip)
{
    COffscreenContext context(20, 10, kBlackCColor);
    context.setOffset(CPoint(5, 0));
    context.setClipRect(CRect(0, 0, 10, 10)); // surface columns 5..14
    context.setFillColor(kRedCColor);
    // The offset moves the rectangle to columns 7 to 24 and the clip cuts it after 14. Right and
    // bottom edges are exclusive, so rows 2 and 3 are filled and row 4 is not.
    context.drawRect(CRect(2, 2, 20, 4), kDrawFilled);
    context.setOffset(CPoint());
    context.resetClipRect();

    // The points sit on both sides of the left, right and bottom edges. The last one, x 25, is off
    // the 20 pixel wide surface and reads as transparent white.
    struct Case {
        CPoint at;
        CColor expected;
    } cases[] = {
        {{7, 2}, kRedCColor},    {{14, 3}, kRedCColor},     {{15, 3}, kBlackCColor},
        {{6, 2}, kBlackCColor},  {{7, 4}, kBlackCColor},    {{25, 0}, CColor{255, 255, 255, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(context.getPoint(c.at), c.expected) << c.at.x << "," << c.at.y;
}

TEST(DrawContext, LinesPolygonsAndPointsCoverWholePixels)
{
    COffscreenContext context(20, 20, kBlackCColor);
    context.setOffset(CPoint(2, 0));
    context.setFrameColor(kRedCColor);
    // Both ends are drawn: 0 to 9 with the offset of 2 covers columns 2 to 11, ten pixels.
    context.drawLine(CPoint(0, 1), CPoint(9, 1));
    context.setLineStyle(kLineOnOffDash);
    context.drawLine(CPoint(0, 3), CPoint(9, 3));
    context.setLineStyle(kLineSolid);
    context.moveTo(CPoint(0, 5));
    context.lineTo(CPoint(0, 8)); // vertical, both ends
    context.setFillColor(kGreenCColor);
    // With the offset the corners are at (12, 10), (18, 10) and (12, 16). A point is inside while
    // its distances from the first corner add up to less than 6: (13, 12) gives 3, (17, 15) gives
    // 10.
    const CPoint triangle[] = {CPoint(10, 10), CPoint(16, 10), CPoint(10, 16)};
    context.drawPolygon(triangle, 3, kDrawFilled);
    context.drawPoint(CPoint(0, 18), kBlueCColor);
    context.setOffset(CPoint());
    auto at = [&](CCoord x, CCoord y) { return context.getPoint(CPoint(x, y)); };
    EXPECT_EQ(at(2, 1), kRedCColor);
    EXPECT_EQ(at(11, 1), kRedCColor);
    EXPECT_EQ(at(12, 1), kBlackCColor);
    EXPECT_EQ(at(1, 1), kBlackCColor);
    EXPECT_EQ(at(2, 3), kRedCColor); // on, off, on ...
    EXPECT_EQ(at(3, 3), kBlackCColor);
    EXPECT_EQ(at(4, 3), kRedCColor);
    for (CCoord y = 5; y <= 8; ++y)
        EXPECT_EQ(at(2, y), kRedCColor) << y;
    EXPECT_EQ(at(2, 9), kBlackCColor);
    EXPECT_EQ(at(12, 10), kGreenCColor);
    EXPECT_EQ(at(13, 12), kGreenCColor);
    EXPECT_EQ(at(17, 15), kBlackCColor);
    EXPECT_EQ(at(2, 18), kBlueCColor);
}

TEST(DrawContext, OffscreenCopiesIntoTheTargetRectangle)
{
    COffscreenContext offscreen(10, 10, kRedCColor);
    offscreen.beginDraw();
    offscreen.setFillColor(kGreenCColor);
    offscreen.drawRect(CRect(5, 0, 10, 10), kDrawFilled);
    offscreen.endDraw();
    COffscreenContext target(30, 30, kBlackCColor);
    target.setOffset(CPoint(10, 10));
    // The rectangle is in target coordinates and lands on columns 10 to 17. The point is where
    // reading starts in the source, so target column 13 shows source column 2 + 3 = 5, the first
    // green one.
    offscreen.copyFrom(&target, CRect(0, 0, 8, 10), CPoint(2, 0));
    target.setOffset(CPoint());
    EXPECT_EQ(target.getPoint(CPoint(10, 10)), kRedCColor);   // source x 2
    EXPECT_EQ(target.getPoint(CPoint(13, 19)), kGreenCColor); // source x 5
    EXPECT_EQ(target.getPoint(CPoint(18, 10)), kBlackCColor); // outside the rectangle
    EXPECT_EQ(target.getPoint(CPoint(9, 10)), kBlackCColor);
}

TEST(DrawContext, TextWidthIsFixedPerCharacter)
{
    // The width is the character count times a constant, so layouts do not depend on installed
    // fonts; empty and null texts measure 0.
    EXPECT_EQ(CDrawContext::getStringWidth("abc"), 3 * CDrawContext::kCharWidth);
    EXPECT_EQ(CDrawContext::getStringWidth(""), 0);
    EXPECT_EQ(CDrawContext::getStringWidth(nullptr), 0);
}

// The root is a member, so each test gets its own and finds no pictures from another.
class BitmapFile : public ::testing::Test {
protected:
    platform::test::TempRoot root;
};

TEST_F(BitmapFile, LoadsAPngAndDrawsAPieceOfIt)
{
    // Two 4x4 squares side by side: red, then blue.
    ASSERT_TRUE(Picture(8, 4).Fill(CRect(0, 0, 4, 4), kRedCColor).Fill(CRect(4, 0, 8, 4), kBlueCColor).Save("/pics/two.png"));
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.loadFromPath("/pics/two.png"));
    EXPECT_TRUE(bitmap.isLoaded());
    EXPECT_EQ(bitmap.getWidth(), 8);
    EXPECT_EQ(bitmap.getHeight(), 4);

    COffscreenContext context(10, 10, kBlackCColor);
    // The 4x4 target covers pixels 1 to 4 in both directions, so (5, 5) must stay black.
    bitmap.draw(&context, CRect(1, 1, 5, 5), CPoint(4, 0)); // the blue half
    EXPECT_EQ(context.getPoint(CPoint(1, 1)), kBlueCColor);
    EXPECT_EQ(context.getPoint(CPoint(4, 4)), kBlueCColor);
    EXPECT_EQ(context.getPoint(CPoint(5, 5)), kBlackCColor);

    // Red at alpha 128 over black gives 255 * 128 / 255 = 128; the tolerance of 1 allows for
    // rounding. Pixel (6, 6) lies outside the square drawn before, so its background is still
    // black.
    bitmap.drawAlphaBlend(&context, CRect(6, 6, 8, 8), CPoint(), 128);
    const CColor blended = context.getPoint(CPoint(6, 6));
    EXPECT_NEAR(blended.red, 128, 1);
    EXPECT_EQ(blended.blue, 0);
}

TEST_F(BitmapFile, TransparentPixelsLeaveTheBackground)
{
    // Only pixel 1 is set; pixel 0 keeps the picture's transparent background and has to let the
    // red through.
    ASSERT_TRUE(Picture(2, 1).Set(1, 0, kGreenCColor).Save("/pics/half.png"));
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.loadFromPath("/pics/half.png"));
    COffscreenContext context(2, 1, kRedCColor);
    bitmap.drawTransparent(&context, CRect(0, 0, 2, 1));
    EXPECT_EQ(context.getPoint(CPoint(0, 0)), kRedCColor);
    EXPECT_EQ(context.getPoint(CPoint(1, 0)), kGreenCColor);
}

TEST_F(BitmapFile, UnreadableFilesLoadNothing)
{
    ASSERT_TRUE(root.WriteFile("/pics/text.png", "not a picture"));
    // One path has no file, the other a file that is no PNG; both must fail in the same way.
    for (const char* path : {"/pics/missing.png", "/pics/text.png"}) {
        CBitmap bitmap;
        EXPECT_FALSE(bitmap.loadFromPath(path)) << path;
        EXPECT_FALSE(bitmap.isLoaded());
        COffscreenContext context(2, 2, kBlackCColor);
        bitmap.draw(&context, CRect(0, 0, 2, 2)); // draws nothing, no crash
        EXPECT_EQ(context.getPoint(CPoint(0, 0)), kBlackCColor);
    }
}

TEST_F(BitmapFile, ContextWrittenAsPngReadsBackTheSame)
{
    COffscreenContext context(3, 3, kWhiteCColor);
    context.setFillColor(kBlueCColor);
    // Covers the middle pixel alone, so a picture read back shifted would not match.
    context.drawRect(CRect(1, 1, 2, 2), kDrawFilled);
    ASSERT_TRUE(context.writePNG("/out.png"));
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.loadFromPath("/out.png"));
    COffscreenContext copy(3, 3);
    bitmap.draw(&copy, CRect(0, 0, 3, 3));
    EXPECT_EQ(copy.getPoint(CPoint(1, 1)), kBlueCColor);
    EXPECT_EQ(copy.getPoint(CPoint(0, 1)), kWhiteCColor);
}

TEST_F(BitmapFile, PixelsReadBackUnpremultipliedAndOnlyInside)
{
    // Cairo keeps colours multiplied by alpha, so this red is held as 128; reading has to divide
    // it back: 128 * 255 / 128 = 255.
    const CColor halfRed{255, 0, 0, 128};
    ASSERT_TRUE(Picture(3, 2).Set(0, 0, kGreenCColor).Set(2, 1, halfRed).Save("/pics/px.png"));
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.loadFromPath("/pics/px.png"));
    // The untouched pixel (1, 0) has alpha 0 and must read as plain zeros, with no division by
    // that alpha. The last three points are one step past the right, top and left edges.
    struct Case {
        CCoord x, y;
        bool inside;
        CColor expected;
    } cases[] = {
        {0, 0, true, kGreenCColor}, {2, 1, true, halfRed},       {1, 0, true, CColor{0, 0, 0, 0}},
        {3, 0, false, kBlueCColor}, {0, -1, false, kBlueCColor}, {-1, 0, false, kBlueCColor},
    };
    for (const Case& c : cases) {
        // Blue is used as a marker: for a point outside it must still be there, so a refused read
        // may not write to the colour.
        CColor color = kBlueCColor;
        EXPECT_EQ(CBitmapPixelAccess::getColor(bitmap, c.x, c.y, color), c.inside) << c.x << "," << c.y;
        EXPECT_EQ(color, c.expected) << c.x << "," << c.y;
    }
    // Nothing was loaded, so even (0, 0) lies outside.
    CBitmap empty;
    CColor color = kBlueCColor;
    EXPECT_FALSE(CBitmapPixelAccess::getColor(empty, 0, 0, color));
}

TEST(BaseObject, NamesItsTypeAndMakesNoCopy)
{
    CBaseObject* object = new CBaseObject;
    EXPECT_TRUE(object->isTypeOf("CBaseObject"));
    EXPECT_FALSE(object->isTypeOf("CView"));
    // A null name matches no type and must not be compared as a string.
    EXPECT_FALSE(object->isTypeOf(nullptr));
    EXPECT_EQ(object->newCopy(), nullptr);
    // Objects of the kit are counted by reference and given up with forget(), not delete.
    object->forget();
}

} // namespace
