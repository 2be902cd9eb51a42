/*
 * Checks a value list from the outside: entries go in through the list, while texts, value lookups
 * and text matching are read back from the instance of one part. The text tests are tables of
 * cases: parseText is held to exact entries and plain index numbers, matchText to looser input
 * and, in one table, to the rule that found the entry. A further test grows the list and probes
 * its limits. The last one ties an entry to a condition on a selector parameter and follows the
 * signals from there to the listeners.
 */
#include "plugin/model/ValueList.h"

#include "platform/system/Log.h"
#include "plugin/model/Condition.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/tests/ModelFixtures.h"

#include <gtest/gtest.h>

namespace {

// Gives the texts the indexes 0, 1, 2 and so on, with value -1 and no condition.
void fill(CValueList& list, std::initializer_list<const char*> texts)
{
    int index = 0;
    for (const char* text : texts) {
        list.addEntry(index, text, -1, nullptr);
        ++index;
    }
}

} // namespace

TEST(ValueList, ParseText)
{
    CValueList list;
    fill(list, {"Off", "On"});
    // Index 1 is reached by its text or by its number; "2" is one past the end. "on" fails because
    // parseText minds case, which matchText does not.
    struct Case {
        const char* text;
        bool found;
        int index;
    } cases[] = {
        {"On", true, 1}, {"1", true, 1}, {"2", false, 0}, {"", false, 0}, {"on", false, 0}, {"x", false, 0},
        {"-1", false, 0},
    };
    for (const Case& c : cases) {
        int index = 0;
        EXPECT_EQ(list.getInstance(7)->parseText(c.text, index), c.found) << '"' << c.text << '"';
        // The index is checked after a success alone; what a failed parse leaves in it stays open
        // here.
        if (c.found) {
            EXPECT_EQ(index, c.index) << c.text;
        }
    }
}

TEST(ValueList, MatchText)
{
    // The logged text pins down the rule that matched, not just the index. In the first case "12"
    // must pass over "-12" at 0 and take "+12" at 2; in the third "0" must give 1, neither index 0
    // nor "Off" at 2.
    struct Case {
        std::vector<const char*> entries;
        const char* text;
        bool found;
        int index;
        const char* logged;
    } cases[] = {
        {{"-12", "0", "+12"}, "12", true, 2, "Found +12"},
        {{"Off", "On"}, "0", true, 0, "Found Off"},
        {{"x", "<0>", "Off"}, "0", true, 1, "Found <0>"},
        {{"a", "Disabled", "Enabled"}, "0", true, 1, "Found Disabled"},
        {{"a", "Enabled"}, "1", true, 1, "Found Enabled"},
        {{"Saw", "Square"}, "SQUARE", true, 1, "by hardcore parsing"},
        {{"1.0 ms", "2.5 ms"}, "2,5", true, 1, "by hardcore parsing"},
        {{"Saw", "Square"}, "00", true, 0, "by hardcore parsing"}, // normalises to nothing
        {{"a", "b", "c"}, "2", true, 2, "Found integer representation 2"},
        {{"Saw", "Square"}, "Square", true, 1, "Found exact match 'Square'"},
        {{"a", "b"}, "7", false, 0, ""},
        {{"a", "b"}, "", false, 0, ""},
        {{"a", "b"}, "zz", false, 0, ""},
    };
    for (const Case& c : cases) {
        CValueList list;
        int index = 0;
        for (const char* entry : c.entries)
            list.addEntry(index++, entry, -1, nullptr);
        platform::log::Capture log;
        // The counter is reused for the result. As -1 is no index, a match that claimed success
        // without writing one would fail below.
        index = -1;
        EXPECT_EQ(list.getInstance(0)->matchText(c.text, index), c.found) << '"' << c.text << '"';
        if (!c.found)
            continue;
        EXPECT_EQ(index, c.index) << c.text;
        EXPECT_TRUE(log.Contains(c.logged)) << c.text << ": " << log.Text();
    }
}

// A text a user types, or a host sends, is first read whole (an entry in any
// case, a number naming an entry) and only then as a part of an entry; a
// "+" counts on both sides alike. Before, "1" picked the first entry with a
// 1 in it and "out1 l+r" matched no entry.
TEST(ValueList, MatchTextReadsTheWholeTextBeforeAPartOfAnEntry)
{
    // "1" must give "Lead" at 1, not "Favourite 1" at 3, which merely contains it. "ourite" is no
    // whole entry and no number, so it falls through to the part of an entry at 0.
    struct Case {
        std::vector<const char*> entries;
        const char* text;
        int index;
    } cases[] = {
        {{"Off", "Lead", "Bass", "Favourite 1", "Favourite 2"}, "1", 1},
        {{"a3", "b", "c", "d"}, "3", 3},
        {{"a3", "b", "c", "d"}, " 3 ", 3},
        {{"Out1 L", "Out1 L+R", "Out1 R"}, "out1 l+r", 1},
        {{"Out1 L", "Out1 L+R", "Out1 R"}, "OUT1 R", 2},
        {{"Favourite 1", "Lead"}, "lead", 1},
        {{"Favourite 1", "Lead"}, "ourite", 0},
        {{"a3", "b", "c", "d"}, "A3", 0},
    };
    for (const Case& c : cases) {
        CValueList list;
        int index = 0;
        for (const char* entry : c.entries)
            list.addEntry(index++, entry, -1, nullptr);
        index = -1;
        EXPECT_TRUE(list.getInstance(0)->matchText(c.text, index)) << '"' << c.text << '"';
        EXPECT_EQ(index, c.index) << '"' << c.text << '"';
    }
}

TEST(ValueList, EntriesAndGrowth)
{
    CValueList list;
    EXPECT_EQ(list.getCount(), 0);
    list.addEntry(5, "Five", 40, nullptr);
    // The count is the highest index plus one: a single entry at 5 gives 6, and the gap before it
    // reads as empty text.
    EXPECT_EQ(list.getCount(), 6);
    CValueListInstance* instance = list.getInstance(15);
    EXPECT_EQ(instance->getCount(), 6);
    EXPECT_EQ(instance->getText(2), "");
    EXPECT_EQ(instance->getText(5), "Five");
    EXPECT_EQ(instance->getIndexOfValue(40), 5);
    // Entry 5 was added with value 40, and an explicit value takes the place of the index as its
    // key.
    EXPECT_EQ(instance->getIndexOfValue(5), -1);

    list.addEntry(6, "Six", -1, nullptr); // value -1 maps the index
    // The instance fetched earlier sees entries added later, without being fetched again.
    EXPECT_EQ(instance->getIndexOfValue(6), 6);
    list.addEntry(7, "Again", 40, nullptr); // an older mapping onto another index stays
    EXPECT_EQ(instance->getIndexOfValue(40), 7);

    list.addEntry(128, "Far", 3, nullptr);
    EXPECT_EQ(instance->getText(128), "Far");
    EXPECT_EQ(instance->getIndexOfValue(3), 128);
    EXPECT_EQ(list.getCount(), 129);
    list.addEntry(300, "Further", 300, nullptr); // grows both tables to 384
    EXPECT_EQ(instance->getIndexOfValue(300), 300);

    // Outside the tables: no text, no index, nothing written.
    EXPECT_EQ(instance->getText(-1), "");
    EXPECT_EQ(instance->getText(5000), "");
    EXPECT_EQ(instance->getIndexOfValue(-4), -1);
    EXPECT_EQ(instance->getIndexOfValue(100000), -1);
    // Index 10 is valid, so its text must be stored although the value lies beyond the lookup.
    instance->setEntry(10, "Big value", 100000);
    instance->setEntry(-2, "Negative", 1);
    EXPECT_EQ(instance->getText(10), "Big value");
    EXPECT_EQ(list.getInstance(16), nullptr);
    list.clear();
    // Clearing keeps the size: the highest index used was 300, so the count stays 301.
    EXPECT_EQ(list.getCount(), 301);
}

// When an entry's condition turns true for a part, that part gets the entry's original text back,
// and the change is reported at three levels: list, parameter and parameter instance.
TEST(ValueList, OwnerConditionShowsEntriesAgain)
{
    CParameter selector;
    selector.init("Selector", 0, 127, 0, true, -1);
    CCondition condition;
    condition.init("C", false, true);
    condition.addTest(&selector, CConditionInstance::kEqual, 1, 0);
    {
        // The inner scope destroys the list and its user while the condition and the selector live
        // on, which the last two calls depend on.
        CValueList list;
        list.addEntry(0, "Plain", -1, nullptr);
        list.addEntry(1, "Shown", -1, &condition);
        CParameter user;
        user.init("User", 0, 1, 0, true, -1);
        user.setValueList(&list);
        test::SignalLog listLog, parameterLog, part3Log;
        list.addListener(&listLog);
        user.addListener(&parameterLog);
        user.getInstance(3)->addListener(&part3Log);

        // Replaces the text for part 3 so that the return to "Shown" can be seen. The logs are
        // already attached and expect one event each, so this call itself must stay silent.
        list.getInstance(3)->setEntry(1, "Changed", -1);
        selector.setValue(3, 1, false); // condition true for part 3
        EXPECT_EQ(list.getInstance(3)->getText(1), "Shown");
        EXPECT_EQ(listLog.mEvents, (std::vector<std::string> {"list entry 3 1"}));
        EXPECT_EQ(parameterLog.mEvents, (std::vector<std::string> {"entry 3 1"}));
        EXPECT_EQ(part3Log.mEvents, (std::vector<std::string> {"instance entry 1"}));

        listLog.clear();
        selector.setValue(3, 0, false); // false: nothing shown
        EXPECT_TRUE(listLog.mEvents.empty());
    }
    // The list's entries left the condition with the list (a stale entry
    // would be reached here).
    selector.setValue(3, 1, false);
    // No expectation follows: the calls pass by completing. Part 4 repeats the check for a part
    // whose selector had not moved before.
    selector.setValue(4, 1, false);
}
