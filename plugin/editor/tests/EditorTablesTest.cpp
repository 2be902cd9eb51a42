#include "plugin/editor/EditPanel.h"
#include "plugin/editor/EditorTables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Texts(const CTextValueTable& table)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < table.size(); ++i)
        texts.push_back(table.textAt(static_cast<int64_t>(i)));
    return texts;
}

std::vector<int64_t> Values(const CTextValueTable& table)
{
    std::vector<int64_t> values;
    for (size_t i = 0; i < table.size(); ++i)
        values.push_back(table.valueAt(static_cast<int64_t>(i)));
    return values;
}

TEST(EditorTables, SmallTablesHoldTheirEntriesInOrder)
{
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
    const std::vector<int64_t> order = {0,  34, 26, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 33, 23, 13, 14,
                                        15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 27, 28, 29, 30, 31, 32, 35, 36};
    EXPECT_EQ(Values(table), order);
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
    EXPECT_EQ(table.indexOf(34), 1);
    int64_t value = -1;
    EXPECT_TRUE(table.findValue("VUSlider", value));
    EXPECT_EQ(value, 9);
}

TEST(EditorTables, LabelPositionsLookUpByTextAndValue)
{
    const CTextValueTable& table = LabelPosTable();
    int64_t value = -1;
    EXPECT_TRUE(table.findValue("Middle Center", value));
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(table.findValue("middle center", value));
    struct Case {
        int64_t value;
        const char* text;
    } cases[] = {{2048, "No Label"}, {2049, ""}, {1, "No Label"}, {72, "Bottom Left"}, {80, "Bottom Right"}};
    for (const Case& c : cases)
        EXPECT_EQ(table.textOf(c.value), c.text) << c.value;
}

TEST(EditorTables, TablesAreBuiltOnce)
{
    EXPECT_EQ(&ControlTypeTable(), &ControlTypeTable());
    EXPECT_EQ(&EditPanelDescriptions(), &EditPanelDescriptions());
}

void ExpectDescription(const KEditControlDescription& d, const KEditControlDescription& e)
{
    SCOPED_TRACE(d.tag);
    EXPECT_EQ(d.tag, e.tag);
    EXPECT_STREQ(d.caption, e.caption);
    EXPECT_EQ(d.type, e.type);
    EXPECT_EQ(CRect(d.left, d.top, d.right, d.bottom), CRect(e.left, e.top, e.right, e.bottom));
    EXPECT_EQ(d.parent, e.parent);
    EXPECT_EQ(d.values, e.values);
    EXPECT_EQ(d.style, e.style);
    EXPECT_EQ(d.backColor, e.backColor);
    EXPECT_EQ(d.labelPosition, e.labelPosition);
}

TEST(EditPanel, FixedDescriptionsDescribeTheControls)
{
    const KEditPanel& panel = EditPanelDescriptions();
    const KEditControlDescription expected[] = {
        {0, "Edit Panel", 0, 0, 0, 200, 2000, -1, nullptr, 2048, kWhiteCColor, 0},
        {1, "File", 15, 0, 0, 25, 12, 0, &FileMenuTable(), 2048, kEditMenuColor, 0},
        {2, "New", 15, 25, 0, 50, 12, 0, &ControlTypeTable(), 2048, kEditMenuColor, 0},
        {3, "Layout Mode", 10, 60, 0, 80, 12, 0, &ButtonOffOnTable(), 0, kEditButtonColor, 64},
        {9, "Type", 15, 0, 30, 60, 42, 0, &ControlTypeTable(), 1536, kEditMenuColor, 64},
        {16, "Name", 17, 0, 60, 175, 72, 0, nullptr, 0, kWhiteCColor, 64},
        {18, "Parameter", 15, 0, 90, 200, 102, 0, nullptr, 1537, kEditMenuColor, 64},
        {20, "Align", 15, 0, 150, 70, 162, 0, &LabelPosTable(), 1536, kEditMenuColor, 64},
        {21, "Size", 18, 70, 150, 90, 162, 0, nullptr, 0, kWhiteCColor, 64},
        {22, "Styl", 15, 90, 150, 140, 162, 0, &LabelFontStyleTable(), 1536, kEditMenuColor, 64},
        {28, "Fore", 26, 40, 200, 100, 212, 0, nullptr, 0, kWhiteCColor, 0},
        {33, "Shad", 10, 180, 180, 200, 192, 0, &ButtonOffOnTable(), 0, kEditButtonColor, 64},
    };
    for (const KEditControlDescription& e : expected)
        ExpectDescription(panel[static_cast<size_t>(e.tag)], e);
    for (int i = 0; i < kEditPanelFixedCount; ++i)
        EXPECT_EQ(panel[static_cast<size_t>(i)].tag, i);
    EXPECT_EQ(kEditSelectionColor, (CColor{0, 255, 255, 255}));
    EXPECT_EQ(kEditMenuColor, (CColor{191, 191, 191, 255}));
    EXPECT_EQ(kEditButtonColor, (CColor{255, 255, 191, 255}));
}

TEST(EditPanel, RoleRowsRepeatTheTemplatePerRole)
{
    KEditPanel panel = EditPanelDescriptions();
    BuildEditPanelRoleRows(panel);
    EXPECT_EQ(kEditPanelCount, 146);
    const KEditControlDescription expected[] = {
        {34, "NormalBack", 17, 0, 210, 85, 222, 0, nullptr, 0, kWhiteCColor, 64},
        {35, "v", 15, 85, 210, 97, 222, 0, nullptr, 2048, kEditMenuColor, 0},
        {36, "Tile", 10, 100, 210, 120, 222, 0, &ButtonOffOnTable(), 0, kEditButtonColor, 64},
        {40, "B", 17, 180, 210, 200, 222, 0, nullptr, 0, kWhiteCColor, 64},
        {41, "DisabledBack", 17, 0, 235, 85, 247, 0, nullptr, 0, kWhiteCColor, 64},
        {125, "ControlFont", 17, 0, 535, 85, 547, 0, nullptr, 0, kWhiteCColor, 64},
        {139, "SelectedFont", 17, 0, 585, 85, 597, 0, nullptr, 0, kWhiteCColor, 64},
        {145, "B", 17, 180, 585, 200, 597, 0, nullptr, 0, kWhiteCColor, 64},
    };
    for (const KEditControlDescription& e : expected)
        ExpectDescription(panel[static_cast<size_t>(e.tag)], e);
    for (int i = 0; i < kEditPanelCount; ++i)
        EXPECT_EQ(panel[static_cast<size_t>(i)].tag, i);
    for (int role = 0; role < kControlRoleCount; ++role)
        EXPECT_STREQ(panel[static_cast<size_t>(34 + 7 * role)].caption, kControlRoleNames[role]);
}

} // namespace
