/*
 * Sets values on selector parameters and checks the per-part results and signals of the conditions
 * that test them. `init` chooses inversion and "and" or "or", `addTest` ties a condition to a
 * parameter, and a later `setValue` on that parameter makes the condition work out its result
 * again. A changed result goes to the condition's listeners: a signal log here records it, while a
 * parameter turns it into its enabled state. Listeners are added before the change under test, so
 * that they hear it.
 */
#include "plugin/model/Condition.h"

#include "plugin/model/MidiMessage.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/tests/ModelFixtures.h"
#include "plugin/model/tests/RecordingQueue.h"

#include <gtest/gtest.h>

TEST(Condition, WithoutTests)
{
    // With no tests, "and" gives true and "or" gives false; inversion is applied afterwards, so
    // inverted "and" ends as false.
    struct Case {
        bool inverted, all, result;
    } cases[] = {
        {false, false, false}, {false, true, true}, {true, false, true}, {true, true, false},
    };
    for (const Case& c : cases) {
        CCondition condition;
        condition.init("C", c.inverted, c.all);
        EXPECT_EQ(condition.getInstance(0)->evaluate(), c.result) << c.inverted << c.all;
    }
}

TEST(Condition, TestTypes)
{
    // Both bounds belong to the inside range: 10 and 20 pass, 9 and 21 fail. The equal type looks
    // at the minimum alone, so 15 fails in 10..20. The unknown type 7 gives false even though 5
    // lies in 0..127.
    struct Case {
        int type, minimum, maximum, value;
        bool result;
    } cases[] = {
        {CConditionInstance::kEqual, 10, 20, 10, true},   {CConditionInstance::kEqual, 10, 20, 15, false},
        {CConditionInstance::kInside, 10, 20, 10, true},  {CConditionInstance::kInside, 10, 20, 20, true},
        {CConditionInstance::kInside, 10, 20, 9, false},  {CConditionInstance::kInside, 10, 20, 21, false},
        {CConditionInstance::kOutside, 10, 20, 9, true},  {CConditionInstance::kOutside, 10, 20, 21, true},
        {CConditionInstance::kOutside, 10, 20, 10, false}, {7, 0, 127, 5, false},
    };
    for (const Case& c : cases) {
        CParameter selector;
        selector.init("Selector", 0, 127, 0, true, -1);
        CCondition condition;
        condition.init("C", false, true);
        condition.addTest(&selector, c.type, c.minimum, c.maximum);
        // Only part 6 is set, and `evaluate` is not called: `getResult` has to reflect the new
        // value by itself.
        selector.setValue(6, c.value, false);
        EXPECT_EQ(condition.getInstance(6)->getResult(), c.result)
            << "type " << c.type << " " << c.minimum << ".." << c.maximum << " value " << c.value;
    }
}

TEST(Condition, CombinesTestsWithAndOrOr)
{
    CParameter a, b;
    a.init("A", 0, 127, 0, true, -1);
    b.init("B", 0, 127, 0, true, -1);
    CCondition all, any;
    all.init("All", false, true);
    any.init("Any", true, false); // inverted "or"
    for (CCondition* c : {&all, &any}) {
        c->addTest(&a, CConditionInstance::kEqual, 1, 0);
        c->addTest(&b, CConditionInstance::kEqual, 1, 0);
    }
    // With A at 1 and B at 0, "and" fails; "or" holds, which the inversion turns into false.
    a.setValue(0, 1, false);
    EXPECT_FALSE(all.getInstance(0)->evaluate());
    EXPECT_FALSE(any.getInstance(0)->evaluate());
    b.setValue(0, 1, false);
    EXPECT_TRUE(all.getInstance(0)->evaluate());
    // Neither test holds now, so "or" is false and its inversion true.
    a.setValue(0, 0, false);
    b.setValue(0, 0, false);
    EXPECT_TRUE(any.getInstance(0)->evaluate());
}

TEST(Condition, CastsOnFirstEvaluationAndOnChangeOnly)
{
    CParameter selector;
    selector.init("Selector", 0, 127, 0, true, -1);
    CCondition condition;
    condition.init("C", false, true);
    condition.addTest(&selector, CConditionInstance::kEqual, 0, 0);
    test::SignalLog log;
    condition.addListener(&log);
    // The selector starts at 0, so the first evaluation reports true. The second one and the write
    // of 0 leave that result as it is and add no event; 5 turns it false.
    CConditionInstance* instance = condition.getInstance(2);
    instance->evaluate();
    instance->evaluate();
    selector.setValue(2, 0, false); // same result
    selector.setValue(2, 5, false);
    EXPECT_EQ(log.mEvents, (std::vector<std::string> {"condition 2 true", "condition 2 false"}));
    EXPECT_EQ(log.mSenders[0], &condition);
}

TEST(Condition, SharedParameterEvaluatesEveryPart)
{
    CParameter global;
    global.init("Mode", 0, 127, 0, false, -1);
    CCondition condition;
    condition.init("C", false, true);
    condition.addTest(&global, CConditionInstance::kEqual, 3, 0);
    test::SignalLog log;
    condition.addListener(&log);
    // A shared parameter has one value for the whole device, so this single write must report 16
    // results, in part order.
    global.setValue(0, 3, false);
    ASSERT_EQ(log.mEvents.size(), 16u);
    for (int part = 0; part < 16; ++part)
        EXPECT_EQ(log.mEvents[static_cast<size_t>(part)], "condition " + std::to_string(part) + " true");
}

TEST(Condition, DrivesTheEnabledStateOfParameters)
{
    // Resonance is enabled for a part while that part's filter type is 1..2.
    CParameter type;
    // The default of 1 lies in 1..2, so resonance starts out enabled in the parts not touched
    // below.
    type.init("Type", 0, 3, 1, true, -1);
    CParameter resonance;
    resonance.init("Resonance", 0, 127, 0, true, -1);
    test::ControllerOutput output;
    output.attach(resonance, 71);
    RecordingQueue& queue = output.queue;
    CCondition condition;
    condition.init("Filtered", false, true);
    condition.addTest(&type, CConditionInstance::kInside, 1, 2);
    condition.addListener(&resonance);

    resonance.setValue(4, 50, true);
    type.setValue(4, 0, true);
    EXPECT_FALSE(resonance.isEnabled(4));
    EXPECT_TRUE(resonance.isEnabled(5));
    // Drops what setting resonance to 50 queued, so that later counts cover only the re-enabling.
    queue.mEvents.clear();

    type.setValue(4, 2, false); // from the synthesizer: re-enabled without sending
    EXPECT_TRUE(resonance.isEnabled(4));
    EXPECT_TRUE(queue.mEvents.empty());

    // 3 lies outside 1..2 and disables part 4 again; without this step the move to 1 would change
    // no result and send nothing.
    type.setValue(4, 3, true);
    type.setValue(4, 1, true); // from the plug-in: the kept value is sent once
    EXPECT_TRUE(resonance.isEnabled(4));
    ASSERT_EQ(queue.mEvents.size(), 1u);
    EXPECT_EQ(queue.last(), (std::vector<unsigned char> {0xB4, 71, 50}));
}

TEST(Condition, SharedParameterFollowsPartZeroOnly)
{
    CParameter selector;
    selector.init("Selector", 0, 127, 1, true, -1);
    CParameter shared;
    shared.init("Shared", 0, 127, 0, false, -1);
    CCondition condition;
    condition.init("C", false, true);
    condition.addTest(&selector, CConditionInstance::kEqual, 1, 0);
    condition.addListener(&shared);
    // Part 3 now fails its test, but the shared parameter has to stay enabled until part 0 fails
    // too.
    selector.setValue(3, 0, false);
    EXPECT_TRUE(shared.isEnabled(0));
    selector.setValue(0, 0, false);
    EXPECT_FALSE(shared.isEnabled(0));
}

TEST(Condition, IgnoresPartsOutsideTheRangeAndUninitialisedParameters)
{
    CCondition condition;
    condition.init("C", false, true);
    test::SignalLog log;
    condition.addListener(&log);
    CParameter parameter;
    parameter.init("P", 0, 127, 0, true, -1);
    // Valid parts are 0..15, so both neighbours of that range are passed in directly and must
    // raise no event.
    condition.CatchSignal(static_cast<CNotificationCaster*>(&parameter), 16);
    condition.CatchSignal(static_cast<CNotificationCaster*>(&parameter), -1);
    EXPECT_TRUE(log.mEvents.empty());
    CParameter uninitialised;
    condition.addTest(&uninitialised, CConditionInstance::kEqual, 0, 0);
    EXPECT_FALSE(uninitialised.hasListener(&condition));
    EXPECT_EQ(condition.getInstance(16), nullptr);
}
