/*
 * Plain value types for view coordinates in double precision, with helpers that build them.
 */
#pragma once
// Points, sizes and rectangles of views.
typedef double CGFloat;

struct NSPoint {
    CGFloat x, y;
};
struct NSSize {
    CGFloat width, height;
};
struct NSRect {
    NSPoint origin;
    NSSize size;
};

// Position first, then extent: NSMakeRect(1, 2, 30, 40) has origin (1, 2) and size 30 by 40.
inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    return NSRect{{x, y}, {width, height}};
}
inline NSSize NSMakeSize(CGFloat width, CGFloat height)
{
    return NSSize{width, height};
}
