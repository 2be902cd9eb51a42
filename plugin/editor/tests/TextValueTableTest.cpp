#include "plugin/editor/CTextValueTable.h"

#include <gtest/gtest.h>

namespace {

TEST(TextValue, ConstructorsSetValueAndText)
{
    EXPECT_EQ(CTextValue().getValue(), 0);
    EXPECT_EQ(CTextValue().getText(), "");
    EXPECT_EQ(CTextValue(-42).getText(), "-42");
    CTextValue entry(7, "Seven");
    entry.setValue(8);
    entry.setText("Eight");
    EXPECT_EQ(entry.getValue(), 8);
    EXPECT_EQ(entry.getText(), "Eight");
}

TEST(TextValueTable, ArrayCountOrEmptyTextEndsTheEntries)
{
    const CTextValue entries[] = {{5, "Five"}, {2, "Two"}, {0, ""}, {9, "Nine"}};
    struct Case {
        const CTextValue* array;
        long count;
        size_t size;
    } cases[] = {
        {entries, 4, 4},     // counted: the empty text is an entry like any other
        {entries, 2, 2},     //
        {entries, 0, 2},     // terminated by the empty text
        {entries + 2, 0, 0}, // first text empty: no entries
        {nullptr, 0, 0},     //
    };
    for (const Case& c : cases) {
        CTextValueTable table("T", c.array, c.count);
        EXPECT_EQ(table.size(), c.size) << c.count;
        EXPECT_EQ(table.getName(), "T");
    }
    CTextValueTable empty("E", entries + 2, 0);
    EXPECT_EQ(empty.textOf(0), "");
    EXPECT_EQ(empty.indexOf(0), 0);
}

TEST(TextValueTable, LooksUpBothWays)
{
    // Values out of order, a gap (3), a repeated value (4) and a repeated text.
    CTextValueTable table("T", {{2, "Two"}, {0, "Zero"}, {4, "Four"}, {1, "One"}, {4, "Also Four"}, {6, "One"}});
    struct Lookup {
        int64_t value;
        int64_t position;
        const char* text;
    } lookups[] = {
        {2, 0, "Two"},       {0, 1, "Zero"}, {1, 3, "One"}, {6, 5, "One"},
        {4, 4, "Also Four"}, // the later entry of a value wins
        {3, 0, "Two"},       // inside the range but no entry: position 0
        {7, 7, ""},          // beyond the largest value: itself, no text
        {-1, -1, ""},        //
    };
    for (const Lookup& l : lookups) {
        EXPECT_EQ(table.indexOf(l.value), l.position) << l.value;
        EXPECT_EQ(table.textOf(l.value), l.text) << l.value;
    }
    struct Position {
        int64_t position;
        int64_t value;
        const char* text;
    } positions[] = {{0, 2, "Two"}, {5, 6, "One"}, {6, 6, ""}, {99, 99, ""}, {-3, -3, ""}};
    for (const Position& p : positions) {
        EXPECT_EQ(table.valueAt(p.position), p.value) << p.position;
        EXPECT_EQ(table.textAt(p.position), p.text) << p.position;
    }

    struct Find {
        const char* text;
        bool found;
        int64_t value;
        int64_t position;
    } finds[] = {
        {"One", true, 1, 3}, // the first entry of a text
        {"Also Four", true, 4, 4},
        {"one", false, -5, -5}, // case-sensitive; outputs untouched
        {"", false, -5, -5},
    };
    for (const Find& f : finds) {
        int64_t value = -5, position = -5;
        EXPECT_EQ(table.findValue(f.text, value), f.found) << f.text;
        EXPECT_EQ(table.findIndex(f.text, position), f.found) << f.text;
        EXPECT_EQ(value, f.value) << f.text;
        EXPECT_EQ(position, f.position) << f.text;
    }
}

TEST(TextValueTable, StrayValuesDoNotBlowUpTheIndex)
{
    // A negative value compares as the largest unsigned one; a huge value
    // would need an index of that size. Both stay searchable.
    CTextValueTable table("T", {{1, "One"}, {-2, "Minus Two"}, {int64_t(1) << 40, "Huge"}});
    EXPECT_EQ(table.textOf(-2), "Minus Two");
    EXPECT_EQ(table.textOf(int64_t(1) << 40), "Huge");
    EXPECT_EQ(table.indexOf(int64_t(1) << 40), 2);
    EXPECT_EQ(table.textOf(0), "One"); // inside the direct range, no entry
    EXPECT_EQ(table.textOf(5), "");
    EXPECT_EQ(table.indexOf(5), 5);
}

} // namespace
