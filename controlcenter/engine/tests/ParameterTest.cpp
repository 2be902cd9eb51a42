/*
 * Checks how parameters store, bound and announce their values, together with the string lists,
 * text pool, linked list and subscriptions around them. The parameter tests build an object on the
 * stack, give it a range and an instance count with Initialize, change it and compare what is
 * stored. Where notifications matter, a Recorder subscribed as a sink turns the calls into a text
 * trace, so one string comparison covers which calls came, in what order and with which arguments.
 * Sinks are added after Initialize, and traces are cleared between steps that are judged
 * separately.
 */
#include "controlcenter/engine/Parameter.h"
#include "controlcenter/engine/SingleList.h"
#include "controlcenter/engine/Staticpool.h"
#include "controlcenter/engine/StringParameter.h"
#include "controlcenter/engine/Stringlist.h"
#include "controlcenter/engine/ValueMath.h"
#include "controlcenter/engine/tests/EngineRecorder.h"
#include "platform/system/Log.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace Morvex::LogicEngine;
using enginetest::Recorder;

// A parameter with only its name; each test initializes it.
struct UninitializedParameter : Parameter {
    explicit UninitializedParameter(const char* name) { SetNameRef(name); }
};

TEST(Parameter, ChangesNotifyParameterThenInstanceOnlyWhenTheValueChanges)
{
    UninitializedParameter p("A");
    // Both instances start at the default of 10, which is why the first step, setting 10 again,
    // must stay silent.
    p.Initialize(0, 127, 10, 0, nullptr, 2);
    Recorder rec;
    p.AddSink(&rec);
    // Only instance 1 gets a subscriber of its own, so a change of instance 0 shows up as PC
    // without a following IC.
    p.GetInstance(1)->AddSink(&rec);
    struct Step {
        int instance;
        int value;
        int stored;
        const char* trace;
    } steps[] = {
        {1, 10, 10, ""},                       // unchanged: nobody hears of it
        {1, 20, 20, "PC(A,1,f3) IC(A,1,f3)"},  // flags travel unchanged
        {1, 500, 127, "PC(A,1,f3) IC(A,1,f3)"}, // bounded to the maximum
        {1, 900, 127, ""},                     // bounded to what is stored
        {1, -4, 0, "PC(A,1,f3) IC(A,1,f3)"},
        {0, 5, 5, "PC(A,0,f3)"},               // instance 0 has no own subscriber
        {2, 5, 0, ""},                         // instance number past the count
        {-1, 5, 0, ""},
    };
    // The steps share one parameter and build on each other: 900 is silent only because 500 has
    // already left 127 stored. Reordering them changes the expected traces.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.value);
        rec.Clear();
        p.SetValue(s.instance, s.value, 3);
        EXPECT_EQ(rec.trace, s.trace);
        // For instances 2 and -1 the read gives 0, not the default of 10, so a missing instance
        // does not look like an untouched one.
        EXPECT_EQ(p.GetValue(s.instance), s.stored);
    }
}

TEST(Parameter, EnabledFlagNotifiesOnChangeAndDoesNotRefuseValues)
{
    UninitializedParameter p("A");
    p.Initialize(0, 10, 0, 0, nullptr, 1);
    Recorder rec;
    p.AddSink(&rec);
    p.GetInstance(0)->AddSink(&rec);
    EXPECT_TRUE(p.IsEnabled(0));
    // The flag is already true after Initialize, so setting it to true again is no change and must
    // not notify.
    p.GetInstance(0)->SetEnabled(true, 0);
    EXPECT_EQ(rec.trace, "");
    p.GetInstance(0)->SetEnabled(false, 9);
    EXPECT_EQ(rec.trace, "PE(A,0,f9) IE(A,0,f9)");
    p.SetValue(0, 4, 0);
    EXPECT_EQ(p.GetValue(0), 4);
    // Instance 1 is past the count of one and reads as disabled.
    EXPECT_FALSE(p.IsEnabled(1));
}

TEST(Parameter, FractionsWithAndWithoutCenter)
{
    struct Case {
        int min, center, max;
        int value;
        float fraction; // GetValueAsFloat of value
    } reads[] = {
        {0, 0, 127, 127, 1.0f}, {0, 0, 127, 0, 0.0f},  {0, 64, 127, 64, 0.5f},
        {0, 64, 127, 32, 0.25f}, {0, 64, 127, 127, 1.0f}, {5, 0, 5, 5, 0.0f}, // empty range: v - min
        {0, 10, 10, 10, 0.5f},  // empty upper half
    };
    for (const auto& c : reads) {
        UninitializedParameter p("F");
        // The value goes in as the default, so reading needs no SetValue. Initialize takes
        // minimum, maximum, default, center, which is not the order of the fields in the table.
        p.Initialize(c.min, c.max, c.value, c.center, nullptr, 1);
        EXPECT_FLOAT_EQ(p.GetValueAsFloat(0), c.fraction) << c.min << "/" << c.center << "/" << c.max;
    }
    struct Set {
        int min, center, max;
        float fraction;
        int value; // stored by SetValueAsFloat
    } sets[] = {
        {0, 0, 127, 0.5f, 64},   {0, 0, 127, 1.0f, 127}, {0, 64, 127, 0.75f, 96}, {0, 64, 127, 0.25f, 32},
        {0, 64, 127, 0.5f, 64},  {0, 0, 127, 7.0f, 127}, {0, 0, 127, -3.0f, 0},   {0, 0, 127, NAN, 0},
        {0, 0, 127, 1e30f, 127}, {10, 0, 20, -1e30f, 10},
    };
    for (const auto& c : sets) {
        UninitializedParameter p("F");
        p.Initialize(c.min, c.max, c.min, c.center, nullptr, 1);
        p.SetValueAsFloat(0, c.fraction, 0);
        EXPECT_EQ(p.GetValue(0), c.value) << c.center << " " << c.fraction;
    }
    UninitializedParameter p("F");
    p.Initialize(0, 127, 0, 0, nullptr, 1);
    // With one instance, number 1 does not exist: it reads as 0, and writing to it must not spill
    // into instance 0.
    EXPECT_EQ(p.GetValueAsFloat(1), 0.0f);
    p.SetValueAsFloat(1, 1.0f, 0);
    EXPECT_EQ(p.GetValue(0), 0);
}

TEST(Parameter, BoundWithCrossedLimitsGivesTheHighOne)
{
    // The arguments are value, low limit, high limit. With low 10 above high 2 no result can
    // satisfy both, and the high limit wins.
    EXPECT_EQ(Morvex::Utils::Bound(5, 10, 2), 2);
    EXPECT_EQ(Morvex::Utils::Bound(5, 0, 9), 5);
    EXPECT_EQ(Morvex::Utils::Max(3, 3), 3);
}

TEST(Stringlist, MapsOnlyOnceAnIndexDiffersFromItsValue)
{
    Stringlist list;
    // Both numbers are inclusive upper limits, the first for indexes and the second for values.
    // Index 3 and value 6 are still allowed, while index 4 and value 7 are refused below.
    list.Initialize(3, 6);
    EXPECT_TRUE(list.AddEntry("zero", 0, 0));
    EXPECT_TRUE(list.AddEntry("one", 1, 1));
    EXPECT_FALSE(list.DoesMap());
    // The first entry whose value differs from its index; from here on lookups in both directions
    // have to translate.
    EXPECT_TRUE(list.AddEntry("two", 2, 5));
    EXPECT_TRUE(list.DoesMap());
    EXPECT_EQ(list.GetValueByIndex(2), 5);
    EXPECT_EQ(list.GetIndexByValue(5), 2);
    EXPECT_EQ(list.GetIndexByValue(3), 3); // untouched slots stay the identity
    EXPECT_EQ(list.GetIndexByEntry("two"), 2);
    EXPECT_EQ(list.GetIndexByEntry("Two"), -1);
    // Outside input cannot address past the tables.
    EXPECT_FALSE(list.AddEntry("far", 4, 1));
    // Index 1 is fine here; the entry is refused for its value 7, which lies above the limit of 6.
    EXPECT_FALSE(list.AddEntry("far", 1, 7));
    EXPECT_FALSE(list.AddEntry("neg", -1, 0));
    EXPECT_EQ(list.GetEntry(9), nullptr);
    EXPECT_EQ(list.GetEntry(-1), nullptr);
    // An index outside the table comes back unchanged instead of being looked up.
    EXPECT_EQ(list.GetValueByIndex(40), 40);
}

// Entries run from 0 to the count: each is found by its text, the last one
// too (a source list of N banks has its last bank at entry N).
TEST(Stringlist, EveryEntryIsFoundByItsTextTheLastOneToo)
{
    Stringlist list;
    list.Initialize(3, 3);
    const char* texts[] = {"Select", "one", "two", "three"};
    for (int k = 0; k <= 3; ++k)
        ASSERT_TRUE(list.AddEntry(texts[k], k, k));
    for (int k = 0; k <= 3; ++k)
        EXPECT_EQ(list.GetIndexByEntry(texts[k]), k) << texts[k];
    EXPECT_EQ(list.GetIndexByEntry("four"), -1);
}

// With a mapping list the parameter stores the index of an entry, not its value. Only the default
// given to Initialize is translated: 4 belongs to "mid" and is stored as 1. SetValue with a number
// takes an index, SetValue with a text looks the index up.
TEST(Parameter, MappingListTranslatesValuesAndTexts)
{
    Stringlist list;
    list.Initialize(2, 9);
    EXPECT_TRUE(list.AddEntry("low", 0, 0));
    EXPECT_TRUE(list.AddEntry("mid", 1, 4));
    EXPECT_TRUE(list.AddEntry("high", 2, 9));
    UninitializedParameter p("M");
    p.Initialize(0, 2, 4, 0, &list, 1); // the default is a mapped value
    EXPECT_EQ(p.GetValue(0), 1);
    EXPECT_STREQ(p.GetValueText(0), "mid");
    p.SetValue(0, 2, 0);
    EXPECT_EQ(p.GetValue(0), 2);
    EXPECT_STREQ(p.GetValueText(0), "high");
    p.SetValue(0, 7, 0); // index bounded to the maximum
    EXPECT_EQ(p.GetValue(0), 2);
    p.SetValue(0, "low", 0);
    EXPECT_EQ(p.GetValue(0), 0);
    // The second argument picks an entry by index, whatever the current value is: "low" is
    // selected, yet index 1 gives "mid".
    EXPECT_STREQ(p.GetValueText(0, 1), "mid");
    EXPECT_EQ(p.GetValueText(0, 3), nullptr);
}

TEST(Parameter, TextValuesWithAndWithoutList)
{
    Stringlist list;
    list.Initialize(2, 2);
    EXPECT_TRUE(list.AddEntry("off", 0, 0));
    EXPECT_TRUE(list.AddEntry("on", 1, 1));
    UninitializedParameter listed("L");
    listed.Initialize(0, 1, 1, 0, &list, 1);
    UninitializedParameter plain("N");
    plain.Initialize(0, 255, 1, 0, nullptr, 1);
    struct Case {
        Parameter* p;
        const char* text;
        int value;
    } cases[] = {
        {&listed, "off", 0}, {&listed, "on", 1}, {&listed, "maybe", 0}, // -1, bounded
        {&plain, "42", 42},  {&plain, " 0x1F", 31}, {&plain, "-5", 0},   {&plain, "999", 255},
    };
    // A listed parameter searches its entries for the text, and the -1 for an unknown one is
    // bounded to the minimum, so "maybe" selects entry 0. Without a list the text is read as a
    // number, with leading blanks and hexadecimal accepted, then bounded: "999" becomes 255.
    for (const auto& c : cases) {
        c.p->SetValue(0, c.text, 0);
        EXPECT_EQ(c.p->GetValue(0), c.value) << c.text;
    }
    EXPECT_EQ(plain.GetValueText(0), nullptr);
}

TEST(StringParameter, NotifiesOnEverySetAndCutsToCapacity)
{
    StringParameter s;
    s.SetNameRef("Name");
    // The capacity counts characters without the terminator: 5 keeps "Talvo" out of "Talvo ZN".
    // The same limit cuts texts set later.
    s.Initialize("Talvo ZN", 5);
    EXPECT_STREQ(s.GetValueText(0), "Talvo");
    // A string parameter has a single text, so instance and index make no difference when reading
    // it.
    EXPECT_STREQ(s.GetValueText(3, 7), "Talvo");
    EXPECT_EQ(s.GetInstanceCount(), 1);
    EXPECT_EQ(s.GetValue(0), 0);
    Recorder rec;
    s.AddSink(&rec);
    s.GetInstance(0)->AddSink(&rec);
    s.SetValue(0, "abc", 2);
    // The same text again still notifies, unlike a number parameter, which stays silent when
    // nothing changes.
    s.SetValue(0, "abc", 2);
    EXPECT_EQ(rec.trace, "PC(Name,0,f2) IC(Name,0,f2) PC(Name,0,f2) IC(Name,0,f2)");
    s.SetValue(0, "abcdefgh", 0);
    EXPECT_STREQ(s.GetValueText(0), "abcde");

    StringParameter empty;
    empty.Initialize("ignored", 0);
    EXPECT_STREQ(empty.GetValueText(0), "");

    platform::log::Capture log;
    // The numeric form of Initialize is refused with a return value of 0 and a log line, and the
    // text held so far survives.
    EXPECT_EQ(s.Initialize(0, 10, 0, nullptr, 3), 0);
    EXPECT_TRUE(log.Contains("cannot take a number range"));
    EXPECT_STREQ(s.GetValueText(0), "abcde");
}

TEST(Notification, SubscriptionsAreCalledOncePerSubscriptionWithTheirValues)
{
    UninitializedParameter p("A");
    p.Initialize(0, 9, 0, 0, nullptr, 1);
    Recorder one, two;
    int user = 0;
    p.AddSink(&one);
    p.AddSink(&two, 7, &user);
    // A second subscription of the same sink is kept beside the first, so it hears each change
    // twice.
    p.AddSink(&one);
    p.SetValue(0, 1, 0);
    EXPECT_EQ(one.trace, "PC(A,0) PC(A,0)");
    // The number and pointer given to AddSink come back with each call, here as c7 and +u.
    EXPECT_EQ(two.trace, "PC(A,0,c7+u)");
    p.RemoveSink(&one); // removes both subscriptions
    one.Clear();
    p.SetValue(0, 2, 0);
    EXPECT_EQ(one.trace, "");
}

// A sink that unsubscribes itself and another sink while being called.
struct Leaver : Notification::Sink {
    Parameter* from = nullptr;
    Notification::Sink* other = nullptr;
    int calls = 0;
    void OnParameterChanged(Parameter*, int, int, int, void*) override
    {
        // Counted before unsubscribing, so that the test can tell one call from two.
        ++calls;
        from->RemoveSink(this);
        // This sink subscribed later and is still waiting for its turn in the running cast; once
        // removed it must not be called any more.
        from->RemoveSink(other);
    }
};

TEST(Notification, UnsubscribingDuringACastIsSafe)
{
    UninitializedParameter p("A");
    p.Initialize(0, 9, 0, 0, nullptr, 1);
    Recorder after;
    Leaver leaver;
    leaver.from = &p;
    leaver.other = &after;
    // The order matters: sinks are called in the order they subscribed, so the leaver has to come
    // first to remove the other one before its turn.
    p.AddSink(&leaver);
    p.AddSink(&after);
    p.SetValue(0, 1, 0);
    // The second change shows that the removal lasts: the leaver's count stays at 1.
    p.SetValue(0, 2, 0);
    EXPECT_EQ(leaver.calls, 1);
    EXPECT_EQ(after.trace, "");
}

TEST(Staticpool, CopiesUntilFullAndKeepsAddresses)
{
    // Each text takes its length plus a terminator: "abc" and "def" use 8 of the 10 bytes, and "x"
    // takes the last 2. A refused text uses nothing, so a shorter one may still fit afterwards.
    Morvex::Utils::Staticpool pool(10);
    const char* a = pool.Add("abc");
    ASSERT_NE(a, nullptr);
    const char* b = pool.Add("def");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pool.Add("xy"), nullptr); // needs 3 bytes, 2 are left
    EXPECT_NE(pool.Add("x"), nullptr);  // exactly fills the pool
    EXPECT_EQ(pool.Add(""), nullptr);   // even an empty text needs its terminator
    // Read again after the later calls, since earlier pointers must stay valid while the pool
    // fills.
    EXPECT_STREQ(a, "abc");
    EXPECT_STREQ(b, "def");
    EXPECT_EQ(pool.GetUsed(), 10u);
}

TEST(SingleList, RemoveKeepsBothEndsRight)
{
    using namespace Morvex::Utils::SingleList;
    // The list links the nodes themselves, which live on the stack here and belong to the test.
    Node a, b, c, stranger;
    a.SetNameRef("a");
    b.SetNameRef("b");
    c.SetNameRef("c");
    List list;
    list.Add(&a);
    list.Add(&b);
    list.Remove(&stranger); // not in the list: nothing happens
    list.Remove(&b);        // the last one
    list.Add(&c);           // appends behind a, not behind the removed b
    EXPECT_EQ(list.GetFirst(), &a);
    EXPECT_EQ(a.GetNext(), &c);
    list.Remove(&a); // the first one
    EXPECT_EQ(list.GetFirst(), &c);
    EXPECT_EQ(list.Get("c"), &c);
    EXPECT_EQ(list.Get("a"), nullptr);
    EXPECT_EQ(list.Get(nullptr), nullptr);
    list.Remove(&c);
    EXPECT_EQ(list.GetFirst(), nullptr);
    // Once emptied, the list must set its first node anew, and a node removed earlier can be added
    // again.
    list.Add(&b);
    EXPECT_EQ(list.GetFirst(), &b);
}

} // namespace
