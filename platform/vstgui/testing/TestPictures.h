#pragma once
// Test support: pictures drawn pixel by pixel and saved as PNG files, so
// tests make their own bitmaps.
#include "platform/vstgui/CDrawContext.h"

#include <memory>
#include <string>

namespace platform::vstgui::test {

class Picture {
public:
    Picture(CCoord width, CCoord height, const CColor& background = kTransparentCColor);
    Picture& Fill(const CRect& rect, const CColor& color);
    Picture& Set(CCoord x, CCoord y, const CColor& color) { return Fill(CRect(x, y, x + 1, y + 1), color); }
    // Saves the picture at a macOS path below the file root, creating its
    // folders.
    bool Save(const std::string& macPath) const;
    CDrawContext& Context() { return *mContext; }

private:
    std::unique_ptr<COffscreenContext> mContext;
};

} // namespace platform::vstgui::test
