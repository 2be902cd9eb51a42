#pragma once
// The editor's process-wide value tables and the layout editor's colours.
// The tables are built together on first use, in a fixed order, and never
// change afterwards; callers may keep plain pointers to them.
#include "plugin/editor/CTextValueTable.h"
#include "platform/vstgui/CGeometry.h"

// "Button Off/On Table": 0 "Off", 1 "On".
CTextValueTable& ButtonOffOnTable();
// "File Menu": the layout editor's file menu.
CTextValueTable& FileMenuTable();
// "Control Type Table": the view types of the layout file, values 0 to 36.
CTextValueTable& ControlTypeTable();
// "Label Pos Table": label placement as the kit's text alignment bits.
CTextValueTable& LabelPosTable();
// "Label Font Style Table": normal, bold, italic, bold italic.
CTextValueTable& LabelFontStyleTable();

// Label placement bits of the "Label Pos Table".
enum KLabelPlacement : int64_t {
    kLabelLeft = 8,
    kLabelRight = 16,
    kLabelTop = 32,
    kLabelBottom = 64,
    kLabelNone = 2048,
};

// Colours of the layout editor.
inline constexpr CColor kEditSelectionColor{0, 255, 255, 255};
inline constexpr CColor kEditMenuColor{191, 191, 191, 255};
inline constexpr CColor kEditButtonColor{255, 255, 191, 255};
