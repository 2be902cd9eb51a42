#pragma once
// Test support: the plug-in bundle below a temporary root, made the code's
// bundle, with pictures drawn by the tests saved into its resources.
#include "framework/resources/testing/ScopedThisBundle.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vstgui/testing/TestPictures.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace skintest {

using platform::vstgui::test::Picture;

inline const std::string kBundle = "/Library/Audio/Plug-Ins/VST/Talvo Control.vst";
inline const std::string kResources = kBundle + "/Contents/Resources/";

// A colour that tells the picture's pixel (x, y) apart from every other of a
// picture up to 32 x 32.
inline CColor PixelColor(int x, int y)
{
    return CColor{static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 8), 128, 255};
}

inline Picture NumberedPicture(int width, int height)
{
    Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.Set(x, y, PixelColor(x, y));
    return picture;
}

// The colour of a glyph pixel: glyph i in blue, its column in green.
inline CColor GlyphColor(int glyph, int column)
{
    return CColor{0, static_cast<uint8_t>(column * 10), static_cast<uint8_t>(glyph + 1), 255};
}

// A glyph strip `width` wide of `cells` cells of lineHeight rows: cell i has
// its marker at column widths[i] + 1 when widths names it, and its glyph
// drawn over its full width below the marker row.
inline Picture FontPicture(int width, int lineHeight, int cells, const std::map<int, int>& widths)
{
    Picture picture(width, lineHeight * cells);
    for (int i = 0; i < cells; ++i) {
        for (int x = 0; x < width; ++x)
            picture.Fill(CRect(x, i * lineHeight + 1, x + 1, (i + 1) * lineHeight), GlyphColor(i, x));
        if (auto w = widths.find(i); w != widths.end())
            picture.Set(w->second + 1, i * lineHeight, kGreenCColor);
    }
    return picture;
}

class SkinBundle : public ::testing::Test {
protected:
    platform::test::TempRoot root;
    bool made = root.WriteFile(kResources + "Info.txt", "");
    Morvex::IO::test::ScopedThisBundle bundle{kBundle};

    void SetUp() override { ASSERT_TRUE(made); }
    void AddPicture(const std::string& file, const Picture& picture) { ASSERT_TRUE(picture.Save(kResources + file)); }
    void AddFile(const std::string& file, const std::string& bytes) { ASSERT_TRUE(root.WriteFile(kResources + file, bytes)); }
};

} // namespace skintest
