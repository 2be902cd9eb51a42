/*
 * Describes the layout editor's panel as plain data: one array whose first 34 entries are written
 * out by hand and whose remaining 112 are stamped from a seven-row template, once for each control
 * role. The array is a single shared object built with the fixed entries only, so
 * BuildEditPanelRoleRows has to run on it before the role entries mean anything. Menus and buttons
 * point into the shared value tables, which therefore have to exist first.
 */
#include "plugin/editor/EditPanel.h"

#include "plugin/editor/EditorTables.h"

namespace {

// "Control Type Table" values of the panel's controls.
enum : int32_t { kContainer = 0, kButton = 10, kMenu = 15, kTextEdit = 17, kTextSlider = 18, kStaticText = 26 };

constexpr CColor kWhite = kWhiteCColor;
constexpr CColor kGrey = kEditMenuColor;
constexpr CColor kYellow = kEditButtonColor;

// Parent comes last here, though the struct holds it before the values, so that it can default to
// 0, the container at position 0. Only the container itself passes -1.
KEditControlDescription Describe(int64_t tag, const char* caption, int32_t type, CRect rect, CTextValueTable* values,
                                 int32_t style, CColor back, int32_t label, int64_t parent = 0)
{
    // The initialiser is positional: reordering the struct's integer fields would still compile
    // and silently swap coordinates.
    return KEditControlDescription{tag,    caption, type, rect.left, rect.top, rect.right, rect.bottom,
                                   parent, values,  style, back,     label};
}

KEditPanel BuildFixed()
{
    CTextValueTable* offOn = &ButtonOffOnTable();
    CTextValueTable* types = &ControlTypeTable();
    // Value initialisation leaves entries 34 to 145 with tag 0 and an empty caption, so for them
    // the tag does not equal the position until the role rows are built.
    KEditPanel panel{};
    // Rows must stay in tag order, because the copy below goes by index and never looks at the
    // tag. One row too many fails to compile, but one too few would leave a default entry at the
    // end. The last row also anchors the role rows: moving its top moves all of them.
    const KEditControlDescription fixed[kEditPanelFixedCount] = {
        Describe(0, "Edit Panel", kContainer, {0, 0, 200, 2000}, nullptr, 2048, kWhite, 0, -1),
        Describe(1, "File", kMenu, {0, 0, 25, 12}, &FileMenuTable(), 2048, kGrey, 0),
        Describe(2, "New", kMenu, {25, 0, 50, 12}, types, 2048, kGrey, 0),
        Describe(3, "Layout Mode", kButton, {60, 0, 80, 12}, offOn, 0, kYellow, 64),
        Describe(4, "Grid", kButton, {90, 0, 110, 12}, offOn, 0, kYellow, 64),
        Describe(5, "H", kTextEdit, {115, 0, 135, 12}, nullptr, 0, kWhite, 64),
        Describe(6, "V", kTextEdit, {135, 0, 155, 12}, nullptr, 0, kWhite, 64),
        Describe(7, "HOff", kTextEdit, {160, 0, 180, 12}, nullptr, 0, kWhite, 64),
        Describe(8, "VOff", kTextEdit, {180, 0, 200, 12}, nullptr, 0, kWhite, 64),
        Describe(9, "Type", kMenu, {0, 30, 60, 42}, types, 1536, kGrey, 64),
        Describe(10, ">Val", kTextEdit, {60, 30, 80, 42}, nullptr, 0, kWhite, 64),
        Describe(11, "BMP>", kButton, {80, 30, 100, 42}, offOn, 0, kYellow, 64),
        Describe(12, "L", kTextEdit, {100, 30, 125, 42}, nullptr, 0, kWhite, 64),
        Describe(13, "T", kTextEdit, {125, 30, 150, 42}, nullptr, 0, kWhite, 64),
        Describe(14, "W", kTextEdit, {150, 30, 175, 42}, nullptr, 0, kWhite, 64),
        Describe(15, "H", kTextEdit, {175, 30, 200, 42}, nullptr, 0, kWhite, 64),
        Describe(16, "Name", kTextEdit, {0, 60, 175, 72}, nullptr, 0, kWhite, 64),
        Describe(17, "Part", kTextEdit, {180, 60, 200, 72}, nullptr, 0, kWhite, 64),
        Describe(18, "Parameter", kMenu, {0, 90, 200, 102}, nullptr, 1537, kGrey, 64),
        Describe(19, "Condition", kMenu, {0, 120, 200, 132}, nullptr, 1537, kGrey, 64),
        Describe(20, "Align", kMenu, {0, 150, 70, 162}, &LabelPosTable(), 1536, kGrey, 64),
        Describe(21, "Size", kTextSlider, {70, 150, 90, 162}, nullptr, 0, kWhite, 64),
        Describe(22, "Styl", kMenu, {90, 150, 140, 162}, &LabelFontStyleTable(), 1536, kGrey, 64),
        Describe(23, "Enab", kButton, {180, 150, 200, 162}, offOn, 0, kYellow, 64),
        Describe(24, "Transp", kButton, {0, 180, 20, 192}, offOn, 0, kYellow, 64),
        Describe(25, "R", kTextSlider, {40, 180, 60, 192}, nullptr, 0, kWhite, 64),
        Describe(26, "G", kTextSlider, {60, 180, 80, 192}, nullptr, 0, kWhite, 64),
        Describe(27, "B", kTextSlider, {80, 180, 100, 192}, nullptr, 0, kWhite, 64),
        Describe(28, "Fore", kStaticText, {40, 200, 100, 212}, nullptr, 0, kWhite, 0),
        Describe(29, "R", kTextSlider, {120, 180, 140, 192}, nullptr, 0, kWhite, 64),
        Describe(30, "G", kTextSlider, {140, 180, 160, 192}, nullptr, 0, kWhite, 64),
        Describe(31, "B", kTextSlider, {160, 180, 180, 192}, nullptr, 0, kWhite, 64),
        Describe(32, "Back", kStaticText, {120, 200, 180, 212}, nullptr, 0, kWhite, 0),
        Describe(33, "Shad", kButton, {180, 180, 200, 192}, offOn, 0, kYellow, 64),
    };
    for (int i = 0; i < kEditPanelFixedCount; ++i)
        panel[static_cast<size_t>(i)] = fixed[i];
    return panel;
}

} // namespace

// The index is the role number: entry 3, "FocusBack", becomes the caption of tag 34 + 7 * 3 = 55.
// A new role needs both a name here and a higher kControlRoleCount, else the added slot is null.
const char* const kControlRoleNames[kControlRoleCount] = {
    "NormalBack",   "DisabledBack", "PressedBack", "FocusBack",        "HoverBack",      "NormalFore",
    "DisabledFore", "PressedFore",  "FocusFore",   "HoverFore",        "NormalHandle",   "HorizontalHandle",
    "VerticalHandle", "ControlFont", "DisabledFont", "SelectedFont",
};

// Every caller gets the same modifiable array, so role rows filled in through one reference are
// seen through all others.
KEditPanel& EditPanelDescriptions()
{
    static KEditPanel panel = BuildFixed();
    return panel;
}

namespace {
// Built while the module loads, after the value tables it points to.
[[maybe_unused]] const KEditPanel& gPanelBuiltAtLoad = (ControlTypeTable(), EditPanelDescriptions());
} // namespace

// Tags and vertical positions are relative to one role's block. Parent stays 0 in the copies,
// which makes the rows children of the panel's container.
const std::array<KEditControlDescription, kEditPanelRoleRows>& EditPanelRoleTemplate()
{
    static const std::array<KEditControlDescription, kEditPanelRoleRows> rows = {
        Describe(0, "", kTextEdit, {0, 0, 85, 12}, nullptr, 0, kWhite, 64),
        Describe(1, "v", kMenu, {85, 0, 97, 12}, nullptr, 2048, kGrey, 0),
        Describe(2, "Tile", kButton, {100, 0, 120, 12}, &ButtonOffOnTable(), 0, kYellow, 64),
        Describe(3, "L", kTextEdit, {120, 0, 140, 12}, nullptr, 0, kWhite, 64),
        Describe(4, "T", kTextEdit, {140, 0, 160, 12}, nullptr, 0, kWhite, 64),
        Describe(5, "R", kTextEdit, {160, 0, 180, 12}, nullptr, 0, kWhite, 64),
        Describe(6, "B", kTextEdit, {180, 0, 200, 12}, nullptr, 0, kWhite, 64),
    };
    return rows;
}

// Needs the fixed entries in place, since it measures from the last of them. It never writes that
// entry, so a second call gives the same result.
void BuildEditPanelRoleRows(KEditPanel& panel)
{
    const KEditControlDescription& last = panel[kEditPanelFixedCount - 1];
    for (int role = 0; role < kControlRoleCount; ++role) {
        // With the last fixed row at top 180, role 0 starts at 210 and role 15 at 585, ending at
        // 597, well inside the container's height of 2000.
        const int32_t y = last.top + 30 + 25 * role;
        for (int row = 0; row < kEditPanelRoleRows; ++row) {
            // A copy, so that the offsets below never accumulate in the shared template.
            KEditControlDescription description = EditPanelRoleTemplate()[static_cast<size_t>(row)];
            // Role 2, row 3 gives 34 + 14 + 3 = 51; the highest, role 15, row 6, gives 145, the
            // array's last index.
            description.tag = kEditPanelFixedCount + kEditPanelRoleRows * role + row;
            description.top += y;
            description.bottom += y;
            if (row == 0)
                description.caption = kControlRoleNames[role];
            panel[static_cast<size_t>(description.tag)] = description;
        }
    }
}
