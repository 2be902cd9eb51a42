/*
 * Holds the editor's five value tables in one object that is built as a whole, whichever accessor
 * is called first. The accessors hand out references to its members, so every caller shares the
 * same tables and their addresses stay fixed. A load-time reference makes sure they are built even
 * if nothing else asks for them while the module loads.
 */
#include "plugin/editor/EditorTables.h"

namespace {

// Members are constructed in the order declared here, which is the tables' fixed build order.
struct Tables {
    CTextValueTable buttonOffOn{"Button Off/On Table", {{0, "Off"}, {1, "On"}}};
    CTextValueTable fileMenu{"File Menu", {{0, "Load Again"}, {1, "Save"}}};
    // The list is not in numeric order: 34 comes second and 26 third, so a position in it must not
    // be taken for a value. Each value from 0 to 36 appears once. The panel descriptions repeat
    // six of them (0, 10, 15, 17, 18 and 26) in their own enum, which has to change along with
    // this table.
    CTextValueTable controlTypes{"Control Type Table",
                                 {{0, "Container"},
                                  {34, "PatchContainer"},
                                  {26, "StaticText"},
                                  {1, "Knob"},
                                  {2, "MaskedKnob"},
                                  {3, "VerticalKnob"},
                                  {4, "HorizontalKnob"},
                                  {5, "InverseVerticalKnob"},
                                  {6, "InverseHorizontalKnob"},
                                  {7, "VerticalSlider"},
                                  {8, "HorizontalSlider"},
                                  {9, "VUSlider"},
                                  {10, "Button"},
                                  {11, "KickButton"},
                                  {12, "DblClkButton"},
                                  {33, "URLButton"},
                                  {23, "RadioButton"},
                                  {13, "IncButton"},
                                  {14, "DecButton"},
                                  {15, "Menu"},
                                  {16, "HierarchicMenu"},
                                  {17, "TextEdit"},
                                  {18, "TextSlider"},
                                  {19, "NameEdit"},
                                  {20, "SearchEdit"},
                                  {21, "PatchBrowser"},
                                  {22, "RemoteBrowser"},
                                  {24, "ADSTREnvelope"},
                                  {25, "ArpEdit"},
                                  {27, "OscClassicShape"},
                                  {28, "OscHypersawShape"},
                                  {29, "LP4Response"},
                                  {30, "HP4Response"},
                                  {31, "BP4Response"},
                                  {32, "BS4Response"},
                                  {35, "WebDisplay"},
                                  {36, "PatchSaveMenu"}}};
    // Corners combine one vertical and one horizontal bit: Top Left is 32 + 8 = 40, Bottom Right
    // 64 + 16 = 80. A missing bit means centred in that direction, so 0 is the middle and hiding
    // the label needs its own value, 2048.
    CTextValueTable labelPos{"Label Pos Table",
                             {{kLabelNone, "No Label"},
                              {kLabelTop | kLabelLeft, "Top Left"},
                              {kLabelLeft, "Middle Left"},
                              {kLabelBottom | kLabelLeft, "Bottom Left"},
                              {kLabelTop, "Top Center"},
                              {0, "Middle Center"},
                              {kLabelBottom, "Bottom Center"},
                              {kLabelTop | kLabelRight, "Top Right"},
                              {kLabelRight, "Middle Right"},
                              {kLabelBottom | kLabelRight, "Bottom Right"}}};
    // Bold Italic is the sum of Bold and Italic, 1 + 2.
    CTextValueTable labelFontStyle{"Label Font Style Table",
                                   {{0, "Normal"}, {1, "Bold"}, {2, "Italic"}, {3, "Bold Italic"}}};
};

// A function-local static, because the edit panel also asks for tables while the module loads and
// the order between source files is not fixed; whichever call comes first builds them.
Tables& TheTables()
{
    static Tables tables;
    return tables;
}

// Built while the module loads, like every process-wide object of the core.
[[maybe_unused]] const Tables& gBuiltAtLoad = TheTables();

} // namespace

CTextValueTable& ButtonOffOnTable() { return TheTables().buttonOffOn; }
CTextValueTable& FileMenuTable() { return TheTables().fileMenu; }
CTextValueTable& ControlTypeTable() { return TheTables().controlTypes; }
CTextValueTable& LabelPosTable() { return TheTables().labelPos; }
CTextValueTable& LabelFontStyleTable() { return TheTables().labelFontStyle; }
