/*
 * Pins down the value tables behind the editor's menus and the geometry of its edit panel. The
 * table tests read a CTextValueTable out by index, compare it with literal lists, then look
 * entries up by value and by text. The panel tests walk a KEditPanel in which index and tag agree:
 * first the fixed descriptions, then a copy into which BuildEditPanelRoleRows has put one block of
 * rows per role. ExpectInsideThePanel holds the checks that fixed and built controls share.
 */
#include "plugin/editor/EditPanel.h"
#include "plugin/editor/EditorTables.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <string>
#include <vector>

namespace {

// Reads by position, not by value, so comparing the result with a literal list also checks the
// order of the entries.
std::vector<std::string> Texts(const CTextValueTable& table)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < table.size(); ++i)
        texts.push_back(table.textAt(static_cast<int64_t>(i)));
    return texts;
}

// The same walk as Texts: element i of both lists comes from the same entry, so together they pin
// each value to its text.
std::vector<int64_t> Values(const CTextValueTable& table)
{
    std::vector<int64_t> values;
    for (size_t i = 0; i < table.size(); ++i)
        values.push_back(table.valueAt(static_cast<int64_t>(i)));
    return values;
}

TEST(EditorTables, SmallTablesHoldTheirEntriesInOrder)
{
    // The label positions are sums of one part per axis: 8 left, 16 right, 32 top, 64 bottom, and
    // nothing for the middle. So 40 is 32 + 8, "Top Left", and 80 is 64 + 16, "Bottom Right"; 2048
    // stands apart as "No Label".
    struct Case {
        CTextValueTable& table;
        const char* name;
        std::vector<int64_t> values;
        std::vector<std::string> texts;
    } cases[] = {
        {ButtonOffOnTable(), "Button Off/On Table", {0, 1}, {"Off", "On"}},
        {FileMenuTable(), "File Menu", {0, 1}, {"Load Again", "Save"}},
        {LabelFontStyleTable(), "Label Font Style Table", {0, 1, 2, 3}, {"Normal", "Bold", "Italic", "Bold Italic"}},
        {LabelPosTable(),
         "Label Pos Table",
         {2048, 40, 8, 72, 32, 0, 64, 48, 16, 80},
         {"No Label", "Top Left", "Middle Left", "Bottom Left", "Top Center", "Middle Center", "Bottom Center",
          "Top Right", "Middle Right", "Bottom Right"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.table.getName(), c.name);
        EXPECT_EQ(Values(c.table), c.values) << c.name;
        EXPECT_EQ(Texts(c.table), c.texts) << c.name;
    }
}

TEST(EditorTables, ControlTypesCoverEveryViewTypeOnce)
{
    const CTextValueTable& table = ControlTypeTable();
    EXPECT_EQ(table.getName(), "Control Type Table");
    // The entries are not in numeric order: 34 and 26 come right after 0, and 33 and 23 stand
    // between 12 and 13.
    const std::vector<int64_t> order = {0,  34, 26, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 33, 23, 13, 14,
                                        15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 27, 28, 29, 30, 31, 32, 35, 36};
    EXPECT_EQ(Values(table), order);
    // The list has 37 entries, so 37 distinct values mean that none is repeated; the comparison
    // above carries this over to the table.
    EXPECT_EQ(std::set<int64_t>(order.begin(), order.end()).size(), 37u);
    struct Case {
        int64_t value;
        const char* text;
    } cases[] = {{0, "Container"},   {34, "PatchContainer"},    {26, "StaticText"},      {5, "InverseVerticalKnob"},
                 {12, "DblClkButton"}, {33, "URLButton"},       {16, "HierarchicMenu"},  {24, "ADSTREnvelope"},
                 {28, "OscHypersawShape"}, {32, "BS4Response"}, {35, "WebDisplay"},      {36, "PatchSaveMenu"},
                 {37, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(table.textOf(c.value), c.text) << c.value;
    // indexOf gives a position, not a value: 34 is the second entry, hence 1.
    EXPECT_EQ(table.indexOf(34), 1);
    int64_t value = -1;
    EXPECT_TRUE(table.findValue("VUSlider", value));
    EXPECT_EQ(value, 9);
}

TEST(EditorTables, LabelPositionsLookUpByTextAndValue)
{
    // Text lookup is case-sensitive. The result starts at -1 because the value sought is 0, which
    // a zero start could not tell from a lookup that wrote nothing.
    const CTextValueTable& table = LabelPosTable();
    int64_t value = -1;
    EXPECT_TRUE(table.findValue("Middle Center", value));
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(table.findValue("middle center", value));
    // Two of these values are not in the table: 2049, above the largest value, gives an empty
    // text, while 1 gives the text of the first entry.
    struct Case {
        int64_t value;
        const char* text;
    } cases[] = {{2048, "No Label"}, {2049, ""}, {1, "No Label"}, {72, "Bottom Left"}, {80, "Bottom Right"}};
    for (const Case& c : cases)
        EXPECT_EQ(table.textOf(c.value), c.text) << c.value;
}

TEST(EditorTables, TablesAreBuiltOnce)
{
    // Comparing addresses matters beyond cost: the panel tests below recognise a description's
    // table by its pointer, which works only while each accessor keeps returning the same object.
    EXPECT_EQ(&ControlTypeTable(), &ControlTypeTable());
    EXPECT_EQ(&EditPanelDescriptions(), &EditPanelDescriptions());
}

// The panel's own description (tag 0) holds every other control.
void ExpectInsideThePanel(const KEditPanel& panel, const KEditControlDescription& d)
{
    // Not for the panel's own description, whose parent is -1. Edges may touch the panel's edges,
    // but a control without width or height fails.
    const KEditControlDescription& frame = panel[0];
    EXPECT_EQ(d.parent, 0) << d.tag;
    EXPECT_LT(d.left, d.right) << d.tag;
    EXPECT_LT(d.top, d.bottom) << d.tag;
    EXPECT_GE(d.left, frame.left) << d.tag;
    EXPECT_LE(d.right, frame.right) << d.tag;
    EXPECT_GE(d.top, frame.top) << d.tag;
    EXPECT_LE(d.bottom, frame.bottom) << d.tag;
    EXPECT_TRUE(d.labelPosition == 0 || d.labelPosition == 64) << d.tag; // over or below
}

// Buttons are yellow, menus grey, everything else white.
CColor ColourOfType(int32_t type)
{
    switch (type) {
    case 10:
        return kEditButtonColor;
    case 15:
        return kEditMenuColor;
    default:
        return kWhiteCColor;
    }
}

TEST(EditPanel, FixedDescriptionsAreInTagOrderInsideThePanelAndNothingOverlaps)
{
    const KEditPanel& panel = EditPanelDescriptions();
    EXPECT_STREQ(panel[0].caption, "Edit Panel");
    EXPECT_EQ(panel[0].parent, -1) << "the panel hangs in the frame";
    // Index equal to tag is what lets the code below fetch a control as panel[tag].
    for (int i = 0; i < kEditPanelFixedCount; ++i)
        EXPECT_EQ(panel[static_cast<size_t>(i)].tag, i);
    for (int i = 1; i < kEditPanelFixedCount; ++i) {
        const KEditControlDescription& d = panel[static_cast<size_t>(i)];
        ExpectInsideThePanel(panel, d);
        EXPECT_EQ(d.backColor, ColourOfType(d.type)) << d.tag;
        if (d.type == 10) {
            EXPECT_EQ(d.values, &ButtonOffOnTable()) << d.tag << ": a button switches off and on";
        }
    }
    // Nothing overlaps on screen, neither the fixed controls nor the role
    // rows below them, built for every role (the panel shows the first role
    // it shows where role 0 stands here, the next one a step below), but for
    // the captions "Fore" and "Back": they reach 2 pixels into the first
    // role row, where the panel's table places them.
    KEditPanel shown = panel;
    // The rows are built into a copy, so the shared descriptions stay as they are.
    BuildEditPanelRoleRows(shown);
    // Each pair is the lower tag first, as the loop below forms it, since j stays under i.
    const std::set<std::pair<int64_t, int64_t>> captionsOverRoleRow = {
        {28, kEditPanelFixedCount + 0}, {28, kEditPanelFixedCount + 1}, // the role's name and its menu
        {32, kEditPanelFixedCount + 3}, {32, kEditPanelFixedCount + 4}, {32, kEditPanelFixedCount + 5}, // L, T, R
    };
    // Each pair is visited once. Tag 0 is left out because the panel encloses all the others.
    for (int i = 1; i < kEditPanelCount; ++i) {
        const KEditControlDescription& d = shown[static_cast<size_t>(i)];
        for (int j = 1; j < i; ++j) {
            const KEditControlDescription& e = shown[static_cast<size_t>(j)];
            // Touching edges count as apart: a control whose right is 50 does not overlap one
            // whose left is 50.
            const bool apart = d.right <= e.left || e.right <= d.left || d.bottom <= e.top || e.bottom <= d.top;
            if (captionsOverRoleRow.count({e.tag, d.tag}) != 0) {
                // The exempt pairs are still held to exactly 2 pixels, so moving a caption or the
                // first role row fails here.
                EXPECT_EQ(e.bottom - d.top, 2) << e.caption << " over " << d.tag;
                continue;
            }
            EXPECT_TRUE(apart) << d.tag << " (" << d.caption << ") overlaps " << e.tag << " (" << e.caption << ")";
        }
    }
    // The menus that offer a table's entries.
    struct Menu {
        int tag;
        const char* caption;
        const CTextValueTable* values;
    } menus[] = {{1, "File", &FileMenuTable()},     {2, "New", &ControlTypeTable()},
                 {9, "Type", &ControlTypeTable()},  {20, "Align", &LabelPosTable()},
                 {22, "Styl", &LabelFontStyleTable()}};
    for (const Menu& m : menus) {
        EXPECT_STREQ(panel[static_cast<size_t>(m.tag)].caption, m.caption);
        EXPECT_EQ(panel[static_cast<size_t>(m.tag)].type, 15) << m.caption;
        EXPECT_EQ(panel[static_cast<size_t>(m.tag)].values, m.values) << m.caption;
    }    // The editor's three colours: the selection's, the menus' and the buttons'.
    EXPECT_EQ(kEditSelectionColor, (CColor{0, 255, 255, 255}));
    EXPECT_EQ(kEditMenuColor, (CColor{191, 191, 191, 255}));
    EXPECT_EQ(kEditButtonColor, (CColor{255, 255, 191, 255}));
}

TEST(EditPanel, RoleRowsRepeatTheTemplatePerRole)
{
    KEditPanel panel = EditPanelDescriptions();
    BuildEditPanelRoleRows(panel);
    EXPECT_EQ(kEditPanelCount, kEditPanelFixedCount + kControlRoleCount * kEditPanelRoleRows);
    for (int i = 0; i < kEditPanelCount; ++i)
        EXPECT_EQ(panel[static_cast<size_t>(i)].tag, i);
    const KEditControlDescription& lastFixed = panel[kEditPanelFixedCount - 1];
    const auto& rows = EditPanelRoleTemplate();
    // Starts as the bottom of the last fixed control, so the first role must begin below it; from
    // then on it holds the top of the previous role's first row.
    int32_t previousTop = lastFixed.bottom;
    for (int role = 0; role < kControlRoleCount; ++role) {
        // Blocks follow the fixed controls without gaps: row 2 of role 1 is at
        // kEditPanelFixedCount + kEditPanelRoleRows + 2.
        const auto at = [&](int row) -> const KEditControlDescription& {
            return panel[static_cast<size_t>(kEditPanelFixedCount + kEditPanelRoleRows * role + row)];
        };
        // Each role's rows lie one step below the previous role's, all at
        // one height.
        EXPECT_GT(at(0).top, previousTop) << kControlRoleNames[role];
        // Role 0 is skipped because previousTop is still a bottom edge there. The distance from
        // role 0 to role 1 is the measure for the later steps.
        if (role > 0) {
            EXPECT_EQ(at(0).top - previousTop, panel[kEditPanelFixedCount + kEditPanelRoleRows].top -
                                                   panel[kEditPanelFixedCount].top);
        }
        previousTop = at(0).top;
        for (int row = 0; row < kEditPanelRoleRows; ++row) {
            // Names the role and row in each failure below, including those raised inside
            // ExpectInsideThePanel.
            SCOPED_TRACE(std::string(kControlRoleNames[role]) + " row " + std::to_string(row));
            const KEditControlDescription& d = at(row);
            const KEditControlDescription& t = rows[static_cast<size_t>(row)];
            // Only row 0 takes the role's name; the other rows keep the template's caption.
            EXPECT_STREQ(d.caption, row == 0 ? kControlRoleNames[role] : t.caption);
            EXPECT_EQ(d.type, t.type);
            EXPECT_EQ(d.left, t.left);
            EXPECT_EQ(d.right, t.right);
            // Each row must have moved as far as row 0 of its role: if that lies 20 below its
            // template, so must row 3.
            EXPECT_EQ(d.top - t.top, at(0).top - rows[0].top) << "the template moved down as a whole";
            EXPECT_EQ(d.bottom - d.top, t.bottom - t.top);
            EXPECT_EQ(d.values, t.values);
            EXPECT_EQ(d.style, t.style);
            EXPECT_EQ(d.backColor, t.backColor);
            EXPECT_EQ(d.labelPosition, t.labelPosition);
            ExpectInsideThePanel(panel, d);
        }
    }
    // A set merges equal names, so a repeated one would make it smaller than the role count.
    EXPECT_EQ(std::set<std::string>(kControlRoleNames, kControlRoleNames + kControlRoleCount).size(),
              size_t(kControlRoleCount))
        << "every role has its own name";
}

} // namespace
