#pragma once
// The layout editor's panel of editing controls, as a static array of
// control descriptions: 34 fixed ones, then 7 rows per control role made
// from a template when the panel is built.
#include "plugin/editor/CTextValueTable.h"
#include "platform/vstgui/CGeometry.h"

#include <array>
#include <cstdint>

struct KEditControlDescription {
    int64_t tag = 0;               // equals the description's position
    const char* caption = "";      // the control's "Name" and label text
    int32_t type = 0;              // "Control Type Table" value
    int32_t left = 0, top = 0, right = 0, bottom = 0; // in the parent's coordinates
    int64_t parent = 0;            // description holding the control; -1 the frame
    CTextValueTable* values = nullptr; // menu entries or button states
    int32_t style = 0;             // the view's "Style"
    CColor backColor;              // the view's "BackColor"
    int32_t labelPosition = 0;     // 64 below the control, 0 over it
};

inline constexpr int kEditPanelFixedCount = 34;
inline constexpr int kControlRoleCount = 16;
inline constexpr int kEditPanelRoleRows = 7;
inline constexpr int kEditPanelCount = kEditPanelFixedCount + kControlRoleCount * kEditPanelRoleRows; // 146

using KEditPanel = std::array<KEditControlDescription, kEditPanelCount>;

// The names of the sixteen control roles (skin bitmaps and fonts of a
// control), in role order: "NormalBack" ... "SelectedFont".
extern const char* const kControlRoleNames[kControlRoleCount];

// The process-wide panel description; the role rows stay empty until
// BuildEditPanelRoleRows fills them.
KEditPanel& EditPanelDescriptions();
// The template of one role's rows (row 0's caption is the role's name).
const std::array<KEditControlDescription, kEditPanelRoleRows>& EditPanelRoleTemplate();
// Fills descriptions 34 to 145: role r, template row j gives tag
// 34 + 7r + j, moved down to 210 + 25r.
void BuildEditPanelRoleRows(KEditPanel& panel);
