#pragma once
// Points, rectangles and colours of the view kit. Coordinates are whole
// pixels; a rectangle holds its left and top edge and ends before its right
// and bottom edge.
#include <algorithm>
#include <cstdint>

using CCoord = int32_t;

struct CPoint {
    CPoint() = default;
    CPoint(CCoord px, CCoord py) : x(px), y(py) {}
    CPoint& offset(CCoord dx, CCoord dy)
    {
        x += dx;
        y += dy;
        return *this;
    }
    bool operator==(const CPoint& o) const { return x == o.x && y == o.y; }
    CCoord x = 0;
    CCoord y = 0;
};

struct CRect {
    CRect() = default;
    CRect(CCoord l, CCoord t, CCoord r, CCoord b) : left(l), top(t), right(r), bottom(b) {}
    CCoord width() const { return right - left; }
    CCoord height() const { return bottom - top; }
    bool isEmpty() const { return right <= left || bottom <= top; }
    CRect& offset(CCoord dx, CCoord dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
        return *this;
    }
    CRect& moveTo(CCoord x, CCoord y) { return offset(x - left, y - top); }
    // The right and bottom edge are inside too.
    bool pointInside(const CPoint& p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
    // Cuts this rectangle to the other one (empty at the other's corner when
    // they do not meet).
    CRect& bound(const CRect& o)
    {
        left = std::clamp(left, o.left, o.right);
        right = std::clamp(right, o.left, o.right);
        top = std::clamp(top, o.top, o.bottom);
        bottom = std::clamp(bottom, o.top, o.bottom);
        if (right < left)
            right = left;
        if (bottom < top)
            bottom = top;
        return *this;
    }
    bool operator==(const CRect& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    CCoord left = 0;
    CCoord top = 0;
    CCoord right = 0;
    CCoord bottom = 0;
};

struct CColor {
    bool operator==(const CColor& o) const
    {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 0;
};

inline constexpr CColor kTransparentCColor{255, 255, 255, 0};
inline constexpr CColor kBlackCColor{0, 0, 0, 255};
inline constexpr CColor kGreyCColor{127, 127, 127, 255};
inline constexpr CColor kWhiteCColor{255, 255, 255, 255};
inline constexpr CColor kGreenCColor{0, 255, 0, 255};
inline constexpr CColor kRedCColor{255, 0, 0, 255};
inline constexpr CColor kBlueCColor{0, 0, 255, 255};

enum CHoriTxtAlign { kLeftText = 0, kCenterText, kRightText };

// The mouse button state of the mouse events: button flags and modifier
// bits, one set of flags so that they combine freely.
enum {
    kLButton = 1 << 1,
    kMButton = 1 << 2,
    kRButton = 1 << 3,
    kShift = 1 << 4,
    kControl = 1 << 5,
    kAlt = 1 << 6,
    kApple = 1 << 7,
    kDoubleClick = 1 << 10
};

enum CMouseEventResult {
    kMouseEventNotHandled = 0,
    kMouseEventHandled = 1,
    kMouseEventHandledDontNeedMovedOrUpEvents = 3,
};

