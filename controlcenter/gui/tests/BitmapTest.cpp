/*
 * Checks loading a bitmap by resource name, splitting a rectangle into nine pieces, and repeating
 * pieces of a picture over an area. The drawing tests paint into a small black offscreen context
 * and read single pixels back, so an untouched place stays black. The tile picture has one red
 * pixel in its corner, which shows where each repetition begins.
 */
#include "controlcenter/gui/Bitmap.h"
#include "controlcenter/gui/tests/GuiTestBundle.h"
#include "platform/vstgui/CDrawContext.h"

namespace {

using guitest::Picture;
using Morvex::GUI::Bitmap;

class Bitmaps : public guitest::Bundle {};

TEST_F(Bitmaps, LoadFromTheBundlesResources)
{
    AddPicture("dot.png", Picture(3, 2, kRedCColor));
    ASSERT_TRUE(root.WriteFile(guitest::kResources + "text.png", "not a picture"));
    struct Case {
        const char* name;
        bool loads;
    } cases[] = {{"PNG/dot.png", true}, {"Pictures/dot.png", true}, {"PNG/missing.png", false},
                 {"PNG/text.png", false}, {"", false}};
    // Both folder names lead to the one dot.png, text.png exists but cannot be decoded, and
    // missing.png is not there. A bitmap that did not load must draw nothing.
    for (const Case& c : cases) {
        auto* bitmap = new Bitmap(c.name);
        EXPECT_EQ(bitmap->isLoaded(), c.loads) << c.name;
        COffscreenContext context(3, 2, kBlackCColor);
        bitmap->draw(&context, CRect(0, 0, 3, 2));
        EXPECT_EQ(context.getPoint(CPoint(2, 1)), c.loads ? kRedCColor : kBlackCColor) << c.name;
        bitmap->forget();
    }
}

TEST(TileRects, SplitTheOuterRectangleByTheBorders)
{
    Bitmap bitmap("");
    CRect pieces[9];
    bitmap.calcTileRects(CRect(10, 20, 110, 80), CRect(5, 6, 7, 8), pieces);
    // The inner lines are 10 + 5 = 15, 20 + 6 = 26, 110 - 7 = 103 and 80 - 8 = 72. The order is
    // the top, left, right and bottom edges, then the four corners from top left to bottom right,
    // then the centre.
    const CRect expected[9] = {
        {15, 20, 103, 26}, {10, 26, 15, 72}, {103, 26, 110, 72}, {15, 72, 103, 80}, {10, 20, 15, 26},
        {103, 20, 110, 26}, {10, 72, 15, 80}, {103, 72, 110, 80}, {15, 26, 103, 72},
    };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(pieces[i], expected[i]) << i;
}

class Tiles : public Bitmaps {
protected:
    // A 4x4 picture: red top-left pixel, blue elsewhere in the first 2x2
    // block, green in the rest.
    Bitmap* Load()
    {
        AddPicture("tile.png", Picture(4, 4, kGreenCColor).Fill(CRect(0, 0, 2, 2), kBlueCColor).Set(0, 0, kRedCColor));
        return new Bitmap("PNG/tile.png");
    }
};

TEST_F(Tiles, FillTheDestinationWithTheSourcePiece)
{
    Bitmap* bitmap = Load();
    COffscreenContext context(6, 4, kBlackCColor);
    // The repetition starts at the destination's corner, not at 0: with 2 by 2 pieces from (1, 1),
    // red falls on columns 1, 3 and 5 and rows 1 and 3. The last column holds half a piece.
    bitmap->drawTiles(&context, CRect(0, 0, 2, 2), CRect(1, 1, 6, 4), false, 255);
    struct Case {
        CCoord x, y;
        CColor color;
    } cases[] = {{0, 0, kBlackCColor}, {1, 1, kRedCColor}, {3, 1, kRedCColor}, {5, 1, kRedCColor},
                 {4, 2, kBlueCColor},  {1, 3, kRedCColor}, {2, 3, kBlueCColor}};
    for (const Case& c : cases)
        EXPECT_EQ(context.getPoint(CPoint(c.x, c.y)), c.color) << c.x << "," << c.y;

    COffscreenContext untouched(2, 2, kBlackCColor);
    // A source without width and a destination of negative height must draw nothing.
    bitmap->drawTiles(&untouched, CRect(0, 0, 0, 2), CRect(0, 0, 2, 2), false, 255);
    bitmap->drawTiles(&untouched, CRect(0, 0, 2, 2), CRect(0, 0, 2, -1), false, 255);
    EXPECT_EQ(untouched.getPoint(CPoint(0, 0)), kBlackCColor);
    bitmap->forget();
}

TEST_F(Tiles, TiledDrawingKeepsCornersAndRepeatsEdgesAndCentre)
{
    Bitmap* bitmap = Load();
    bitmap->setTiled(true);
    // Borders of 1 leave a 2 by 2 centre, blue at its top left and green elsewhere. Point (3, 3)
    // is 2 into the centre area and thus blue again, while (4, 4) is 3 into it and green.
    bitmap->setTileInset(CRect(1, 1, 1, 1));
    COffscreenContext context(8, 8, kBlackCColor);
    bitmap->draw(&context, CRect(0, 0, 8, 8), CPoint(3, 3)); // the offset plays no part
    EXPECT_EQ(context.getPoint(CPoint(0, 0)), kRedCColor);   // corner once
    EXPECT_EQ(context.getPoint(CPoint(7, 7)), kGreenCColor);
    EXPECT_EQ(context.getPoint(CPoint(1, 1)), kBlueCColor);  // centre piece (1,1)-(3,3) repeated
    EXPECT_EQ(context.getPoint(CPoint(3, 3)), kBlueCColor);
    EXPECT_EQ(context.getPoint(CPoint(4, 4)), kGreenCColor);

    bitmap->setTiled(false);
    // Untiled, the offset counts: the point (0, 0) shows the picture's pixel (2, 2), which is
    // green, over the red corner drawn before.
    bitmap->draw(&context, CRect(0, 0, 8, 8), CPoint(2, 2));
    EXPECT_EQ(context.getPoint(CPoint(0, 0)), kGreenCColor);
    bitmap->forget();
}

} // namespace
