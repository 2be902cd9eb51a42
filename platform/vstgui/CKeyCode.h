#pragma once
// A key the user pressed: its character, or a virtual key code for keys
// without one, and the modifier bits.
#include <cstdint>

struct CKeyCode {
    int32_t character = 0;
    unsigned char virt = 0;     // a virtual key below, 0 for a character
    unsigned char modifier = 0; // kModifier... bits
};

// Virtual keys (the VST 2 numbering, which hosts pass on unchanged).
enum CVirtualKey : unsigned char {
    kVKeyBack = 1,
    kVKeyTab = 2,
    kVKeyReturn = 4,
    kVKeyEscape = 6,
    kVKeySpace = 7,
    kVKeyEnd = 9,
    kVKeyHome = 10,
    kVKeyLeft = 11,
    kVKeyUp = 12,
    kVKeyRight = 13,
    kVKeyDown = 14,
    kVKeyPageUp = 15,
    kVKeyPageDown = 16,
    kVKeyDelete = 22,
};

enum CKeyModifier : unsigned char { kModifierShift = 1, kModifierAlternate = 2, kModifierCommand = 4, kModifierControl = 8 };
