#pragma once
// Test support: a view drawn alone into a PNG file below the test root and
// read back, so a test checks the pixels of the written picture (x and y
// from the view's top-left corner).
#include "platform/vstgui/CBitmap.h"
#include "platform/vstgui/CBitmapPixelAccess.h"
#include "platform/vstgui/CView.h"

#include <gtest/gtest.h>

#include <string>

namespace edittest {

class ViewPicture {
public:
    ViewPicture(CView& view, const std::string& path)
    {
        EXPECT_TRUE(view.writePNG(path.c_str())) << path;
        EXPECT_TRUE(mBitmap.loadFromPath(path.c_str())) << path;
    }
    CColor at(CCoord x, CCoord y) const
    {
        CColor colour = kTransparentCColor;
        EXPECT_TRUE(CBitmapPixelAccess::getColor(mBitmap, x, y, colour)) << x << ", " << y;
        return colour;
    }

private:
    CBitmap mBitmap;
};

} // namespace edittest
