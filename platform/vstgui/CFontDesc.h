#pragma once
// A font by name, size and style. Text width in this kit follows a fixed
// metric whatever the font, so tests do not depend on installed fonts.
#include "platform/vstgui/CBaseObject.h"

#include <string>

enum CTxtFace { kNormalFace = 0, kBoldFace = 1 << 1, kItalicFace = 1 << 2 };

class CFontDesc : public CBaseObject {
public:
    CFontDesc(std::string name, int size, int style = kNormalFace) : mName(std::move(name)), mSize(size), mStyle(style) {}
    const std::string& getName() const { return mName; }
    int getSize() const { return mSize; }
    int getStyle() const { return mStyle; }

private:
    std::string mName;
    int mSize;
    int mStyle;
};
using CFontRef = CFontDesc*;

// The kit's predefined fonts: Helvetica, 12, 11 and 10 points.
extern const CFontRef kNormalFont;
extern const CFontRef kNormalFontSmall;
extern const CFontRef kNormalFontSmaller;
