/*
 * Fixes the behaviour of a plain parameter and its instances: clamping, sending, enabling,
 * casting, translation through a value list, normalising, naming and host automation. A parameter
 * passes calls for a part on to that part's instance, which holds the value, and casts again to
 * its own listeners what its instances report. With a shared instance, one set is cast once for
 * each of the 16 parts. Whether a value goes out depends on the send argument, on the value having
 * changed or being dirty, and on the instance being enabled.
 */
#include "plugin/model/Parameter.h"

#include "plugin/model/Condition.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/ParameterBank.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/ValueList.h"
#include "plugin/model/tests/ModelFixtures.h"
#include "plugin/model/tests/RecordingQueue.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using Bytes = std::vector<unsigned char>;

// A parameter sent as controller 74 into a recording queue.
struct SentParameter : test::ControllerOutput {
    explicit SentParameter(bool perPart = true)
    {
        // Done in the body, not in the base's constructor call, because the base is built before
        // the parameter member exists.
        parameter.init("Cutoff", 0, 127, 0, perPart, -1);
        attach(parameter, 74);
    }
    CParameter parameter;
};

} // namespace

TEST(Parameter, DefaultOutsideTheRange)
{
    struct Case {
        int minimum, maximum, defaultValue;
        int parameterDefault;
    } cases[] = {
        {0, 127, 200, 127},
        {10, 20, 5, 10},
        {0, 127, 64, 64},
    };
    for (const Case& c : cases) {
        CParameter parameter;
        parameter.init("P", c.minimum, c.maximum, c.defaultValue, true, -1);
        EXPECT_EQ(parameter.getDefault(-1), c.parameterDefault) << "no instance for part -1: the parameter's own";
        CParameterInstance* instance = parameter.getInstance(5);
        ASSERT_NE(instance, nullptr);
        // The instance starts with the default exactly as given: for 0..127 with 200 the parameter
        // answers 127, while the instance holds 200.
        EXPECT_EQ(instance->getDefault(), c.defaultValue);
        EXPECT_EQ(instance->getValue(), c.defaultValue);
        EXPECT_EQ(instance->getCurrentListIndex(), c.defaultValue);
    }
}

TEST(Parameter, ClampRule)
{
    // The upper bound is applied first and the lower one last. For 3..-1, the value 5 lies above
    // -1 and becomes 0, which is then raised to 3. For 20..10, the value 0 passes the upper check
    // and is raised to 20.
    struct Case {
        int minimum, maximum, value, stored;
    } cases[] = {
        {0, 127, 200, 127}, {0, 127, -5, 0},   {0, 127, 64, 64},
        {-10, -1, 5, 0},    // maximum member negative: above it stores 0
        {3, -1, 5, 3},      // ... and then the minimum wins
        {20, 10, 0, 20},    // minimum above maximum: the minimum wins
    };
    for (const Case& c : cases) {
        CParameter parameter;
        parameter.init("P", c.minimum, c.maximum, c.minimum, false, -1);
        parameter.setValue(0, c.value, false);
        EXPECT_EQ(parameter.getValue(0), c.stored) << c.minimum << ".." << c.maximum << " <- " << c.value;
        // The current value is stored by a separate call but obeys the same rule.
        parameter.setCurrentValue(0, c.value);
        EXPECT_EQ(parameter.getCurrentListIndex(0), c.stored);
    }
}

TEST(Parameter, SendsOnChangeAndWhenDirty)
{
    SentParameter p;
    CParameterInstance* instance = p.parameter.getInstance(3);
    instance->setValue(64, true);
    // Same value and not dirty, so nothing goes out and the count stays at 1.
    instance->setValue(64, true);
    EXPECT_EQ(p.sent(), 1u);
    // 0xB3 is a control change on channel 3, counted from 0 like the part.
    EXPECT_EQ(p.queue.last(), (Bytes {0xB3, 74, 64}));
    EXPECT_EQ(p.queue.mEvents.back().time, -1);
    EXPECT_EQ(p.queue.mEvents.back().cable, 2);

    p.parameter.markAllDirty();
    instance->setValue(64, true);
    // The send before this one cleared the dirty mark, so a mark is good for a single repeat.
    instance->setValue(64, true);
    EXPECT_EQ(p.sent(), 2u);

    instance->setValue(65, false); // from the synthesizer: never echoed
    p.parameter.markAllDirty();
    instance->setValue(65, false); // clears dirty without sending
    // Stays silent because 65 is already stored and the call above used up the dirty mark.
    instance->setValue(65, true);
    EXPECT_EQ(p.sent(), 2u);
}

TEST(Parameter, DisabledInstances)
{
    SentParameter p;
    test::SignalLog log;
    CParameterInstance* instance = p.parameter.getInstance(2);
    instance->addListener(&log);
    instance->setValue(10, true);
    EXPECT_EQ(p.sent(), 1u);

    instance->setEnabled(false);
    instance->setValue(20, true); // catch-always: stored and cast, not sent
    EXPECT_EQ(instance->getValue(), 20);
    EXPECT_EQ(p.sent(), 1u);
    EXPECT_EQ(log.mEvents, (std::vector<std::string> {"set", "instance off", "set"}));

    // The flag belongs to the parameter and not to the instance, so a set on part 0 decides
    // whether enabling part 2 sends.
    p.parameter.setValue(0, 1, true); // the parameter's send flag is now true
    instance->setEnabled(true);       // sends the kept value once
    // Two more than before: the set on part 0, then the kept 20 of part 2.
    ASSERT_EQ(p.sent(), 3u);
    EXPECT_EQ(p.queue.last(), (Bytes {0xB2, 74, 20}));
    instance->setEnabled(true); // no change: cast only
    EXPECT_EQ(p.sent(), 3u);

    p.parameter.setCatchAlways(false);
    instance->setEnabled(false);
    // Cleared after disabling, which casts an event of its own.
    log.clear();
    instance->setValue(30, true); // dropped without a cast
    EXPECT_EQ(instance->getValue(), 20);
    EXPECT_TRUE(log.mEvents.empty());
}

TEST(Parameter, EnablingAfterAValueFromTheSynthesizerSendsNothing)
{
    SentParameter p;
    CParameterInstance* instance = p.parameter.getInstance(0);
    instance->setEnabled(false);
    instance->setValue(20, false);
    // A set on another part is enough to turn the parameter's send flag off.
    p.parameter.setValue(1, 5, false); // send flag false
    // Counted just before enabling, so that only what enabling sends can make a difference.
    const size_t before = p.sent();
    instance->setEnabled(true);
    EXPECT_EQ(p.sent(), before);
}

TEST(Parameter, SharedInstanceStandsForEveryPart)
{
    SentParameter p(/*perPart=*/false);
    test::SignalLog log;
    p.parameter.addListener(&log);
    CParameterInstance* shared = p.parameter.getInstance(0);
    for (int part = 0; part < 16; ++part)
        EXPECT_EQ(p.parameter.getInstance(part), shared);
    // With a shared instance even part -1 finds it; a per-part parameter returns null there.
    EXPECT_EQ(p.parameter.getInstance(-1), shared);
    EXPECT_EQ(shared->getPart(), -1);

    p.parameter.setValue(7, 99, true);
    // The shared value holds for all parts, so a single set is announced once for each, from part
    // 0 up to part 15.
    ASSERT_EQ(log.mEvents.size(), 16u);
    for (int part = 0; part < 16; ++part) {
        EXPECT_EQ(log.mEvents[static_cast<size_t>(part)], "value " + std::to_string(part));
        // Listeners on the parameter see the parameter as sender, not the instance that was set.
        EXPECT_EQ(log.mSenders[static_cast<size_t>(part)], static_cast<CNotificationCaster*>(&p.parameter));
    }
    EXPECT_EQ(p.queue.last(), (Bytes {0xB0, 74, 99})); // channel 0 for no part

    // Without a part there is no number to append, so the four names agree.
    EXPECT_EQ(shared->getFullName(), "Cutoff");
    EXPECT_EQ(shared->getDisplayName(), "Cutoff");
    EXPECT_EQ(shared->getShortName(), "Cutoff");
    EXPECT_EQ(shared->getPartPrefixedName(), "Cutoff");
}

TEST(Parameter, PerPartForwarding)
{
    CParameter parameter;
    parameter.init("Cutoff", 0, 127, 0, true, -1);
    test::SignalLog log;
    parameter.addListener(&log);
    parameter.setValue(4, 10, false);
    parameter.getInstance(5)->setEnabled(false);
    // Events heard through the parameter name the part; those heard on an instance, as below, do
    // not.
    EXPECT_EQ(log.mEvents, (std::vector<std::string> {"value 4", "enabled 5 off"}));
    EXPECT_EQ(log.mSenders[0], static_cast<CNotificationCaster*>(&parameter));
    EXPECT_FALSE(parameter.isEnabled(5));

    // Value-list entry changes reach only the instance of that part.
    test::SignalLog part3, part4;
    parameter.getInstance(3)->addListener(&part3);
    parameter.getInstance(4)->addListener(&part4);
    // The typed null only selects the value-list overload. The arguments are part 3 and entry 7.
    parameter.CatchSignal(static_cast<CValueList*>(nullptr), 3, 7);
    EXPECT_EQ(part3.mEvents, (std::vector<std::string> {"instance entry 7"}));
    EXPECT_TRUE(part4.mEvents.empty());
}

TEST(Parameter, PartsOutsideTheRangeReachNothing)
{
    CParameter parameter;
    // The default of 5 tells the two cases apart: a 0 read below cannot come from an instance.
    parameter.init("P", 0, 127, 5, true, -1);
    for (int part : {-1, 16, 1000}) {
        parameter.setValue(part, 9, true);
        EXPECT_EQ(parameter.getInstance(part), nullptr);
        EXPECT_EQ(parameter.getValue(part), 0);
        EXPECT_FALSE(parameter.isEnabled(part));
        EXPECT_EQ(parameter.getDisplayText(part), "");
    }
    // Before init there are no instances, so even part 0 reads 0 and a set is ignored.
    CParameter uninitialised;
    EXPECT_EQ(uninitialised.getValue(0), 0);
    uninitialised.setValue(0, 1, true);
}

TEST(Parameter, TranslatedByAValueList)
{
    // Entries 0 to 3 stand for the values 0, 32, 64 and 96, so index and value differ from entry 1
    // on.
    CValueList list;
    const char* texts[] = {"Saw", "Square", "Triangle", "Sine"};
    for (int i = 0; i < 4; ++i)
        list.addEntry(i, texts[i], i * 32, nullptr);
    CParameter parameter;
    parameter.init("Shape", 0, 127, 0, true, -1);
    parameter.setValueList(&list);
    CParameterInstance* instance = parameter.getInstance(1);
    EXPECT_TRUE(instance->isTranslated());

    instance->setListIndex(2, false);
    EXPECT_EQ(instance->getValue(), 64);
    EXPECT_EQ(instance->getListIndex(), 2);
    EXPECT_EQ(instance->getDisplayText(), "Triangle");
    // Normalising uses the list index and not the stored value: 2 / 127 instead of 64 / 127.
    EXPECT_FLOAT_EQ(instance->getNormalizedValue(), 2.0f / 127.0f);
    instance->setCurrentListIndex(3);
    EXPECT_EQ(instance->getCurrentListIndex(), 3);

    instance->setValueFromString("Sine", false);
    EXPECT_EQ(instance->getValue(), 96);
    instance->setValueFromString("Noise", false); // unknown: unchanged
    EXPECT_EQ(instance->getValue(), 96);
    // No entry has the text "1", so it is read as an index, and entry 1 stands for 32.
    instance->setValueFromString("1", false); // a number naming an entry
    EXPECT_EQ(instance->getValue(), 32);
    // An unknown text gives the present position, so a failed lookup moves nothing. Known texts
    // match regardless of case, as "square" shows.
    EXPECT_FLOAT_EQ(instance->stringToNormalized("noise"), instance->getNormalizedValue());
    EXPECT_FLOAT_EQ(instance->stringToNormalized("square"), 1.0f / 127.0f);

    instance->setValue(200, false); // a translated instance stores unchanged
    // No entry has the value 200, so the value itself comes back as the index.
    EXPECT_EQ(instance->getListIndex(), 200);
}

TEST(Parameter, ListWithoutTranslation)
{
    CValueList list;
    // With -1 as the value of its entries the list only supplies texts, and the index is the
    // value: "On" stores 1.
    list.addEntry(0, "Off", -1, nullptr);
    list.addEntry(1, "On", -1, nullptr);
    CParameter parameter;
    parameter.init("Switch", 0, 1, 0, false, -1);
    parameter.setValueList(&list);
    EXPECT_FALSE(parameter.getInstance(0)->isTranslated());
    parameter.setValueFromString(0, "On", false);
    EXPECT_EQ(parameter.getValue(0), 1);
    EXPECT_EQ(parameter.getDisplayText(0), "On");
    EXPECT_EQ(parameter.getDisplayTextForValue(0, 0), "Off");
}

TEST(Parameter, Normalisation)
{
    // The halves show the rounding: 0.5 * 127 = 63.5 gives 64, and the same step up from -64 gives
    // 0. The huge inputs have to be bounded before the conversion to int, which is undefined in
    // C++ for a float out of range; NaN ends at 0 here.
    struct Case {
        int minimum, maximum;
        float normalised;
        int value;
    } cases[] = {
        {0, 127, 0.0f, 0},      {0, 127, 0.5f, 64},   {0, 127, 1.0f, 127},   {-64, 63, 0.5f, 0},
        {0, 127, 2.0f, 127},    {0, 127, -1.0f, 0},   {0, 127, 1e30f, 127},  {0, 127, -1e30f, 0},
        {0, 127, std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        CParameter parameter;
        parameter.init("P", c.minimum, c.maximum, c.minimum, false, -1);
        EXPECT_EQ(parameter.getInstance(0)->normalizedToValue(c.normalised), c.value)
            << c.minimum << ".." << c.maximum << " " << c.normalised;
    }
    CParameter parameter;
    parameter.init("P", 0, 127, 0, false, -1);
    CParameterInstance* instance = parameter.getInstance(0);
    EXPECT_EQ(instance->valueToNormalized(127), 1.0f);
    // Values outside the range are held to 0.0 and 1.0.
    EXPECT_EQ(instance->valueToNormalized(500), 1.0f);
    EXPECT_EQ(instance->valueToNormalized(-3), 0.0f);
    instance->setNormalizedValue(0.5f, false);
    EXPECT_EQ(instance->getValue(), 64);
    EXPECT_EQ(instance->getDisplayTextForNormalized(1.0f), "127");

    CParameter flat; // an empty range normalises without dividing by zero
    flat.init("Flat", 5, 5, 5, false, 0);
    EXPECT_EQ(flat.getInstance(0)->valueToNormalized(4), 0.0f);
    EXPECT_EQ(flat.getNormalizedDefault(0), 0.0f);
}

TEST(Parameter, TextsAndNames)
{
    CParameterBank bank;
    bank.setName("Filter 1");
    CParameter parameter;
    parameter.init("Cutoff", 0, 127, 5, true, -1);
    bank.addParameter(&parameter);
    EXPECT_EQ(parameter.getPath(), "Filter 1/Cutoff");
    // Until a short name is set, the path takes its place.
    EXPECT_EQ(parameter.getShortName(), "Filter 1/Cutoff");
    parameter.setShortName("Cut");
    CParameterInstance* part3 = parameter.getInstance(3);
    // Numbers are padded with spaces to three characters.
    EXPECT_EQ(part3->getDisplayText(), "  5");
    // The full name counts parts from 0, while the other three count from 1: part 3 appears as
    // "3", "#4" and "[4]".
    EXPECT_EQ(part3->getFullName(), "Cutoff 3");
    EXPECT_EQ(part3->getDisplayName(), "Filter 1/Cutoff #4");
    // The instance's short name keeps using the path; "Cut" shows up only in the name with the
    // part prefix.
    EXPECT_EQ(part3->getShortName(), "Filter 1/Cutoff #4");
    EXPECT_EQ(part3->getPartPrefixedName(), "[4] Cut");
    part3->setValueFromString("42", false);
    EXPECT_EQ(part3->getValue(), 42);
    part3->setValueFromString("abc", false); // no number: 0
    EXPECT_EQ(part3->getValue(), 0);

    CParameter replacement;
    replacement.init("Cutoff", 0, 1, 0, false, -1);
    // The bank is keyed by name, so a second "Cutoff" takes the place of the first.
    bank.addParameter(&replacement);
    ASSERT_EQ(bank.getParameters().size(), 1u);
    EXPECT_EQ(bank.getParameters().at("Cutoff"), &replacement);
}

TEST(Parameter, HostAutomation)
{
    CValueList list;
    for (int i = 0; i < 4; ++i)
        list.addEntry(i, std::to_string(i), i * 32, nullptr);
    CParameter parameter;
    parameter.init("Shape", 0, 127, 0, true, -1);
    parameter.setValueList(&list);
    CParameterInstance* instance = parameter.getInstance(0);
    test::FakeAutomation slot(12);
    EXPECT_EQ(instance->getAutomationIndex(), -1);

    // The argument is a list index: entry 2 stands for 64.
    parameter.automateValue(0, 2); // without a slot: set directly
    EXPECT_EQ(instance->getValue(), 64);

    instance->setAutomationObject(&slot);
    EXPECT_EQ(instance->getAutomationIndex(), 12);
    instance->automateValue(3); // the host answers later
    instance->automateNormalizedValue(0.25f);
    // With a slot, both calls only touch it. The value moves when the host answers, which the fake
    // slot never does.
    EXPECT_EQ(instance->getValue(), 64);
    // Sets the value at once and also touches the slot, with its flag true instead of false.
    instance->setValueAndAutomate(96, false, true);
    EXPECT_EQ(instance->getValue(), 96);
    ASSERT_EQ(slot.mTouches.size(), 3u);
    EXPECT_FALSE(slot.mTouches[0].first);
    // The slot receives the list index over the range, 3 / 127, as with normalising.
    EXPECT_FLOAT_EQ(slot.mTouches[0].value, 3.0f / 127.0f);
    EXPECT_FLOAT_EQ(slot.mTouches[1].value, 0.25f);
    EXPECT_TRUE(slot.mTouches[2].first);
    EXPECT_FLOAT_EQ(slot.mTouches[2].value, 3.0f / 127.0f); // 96 is entry 3

    instance->setAutomationObject(nullptr);
    // Without a slot the value is set directly again: 1.0 becomes index 127.
    instance->automateNormalizedValue(1.0f);
    EXPECT_EQ(instance->getListIndex(), 127); // index 127 names no value: passes through
}

TEST(Parameter, SetMaximumMovesTheValueUnchecked)
{
    CParameter parameter;
    parameter.init("P", 0, 127, 100, false, -1);
    test::SignalLog log;
    CParameterInstance* instance = parameter.getInstance(0);
    instance->addListener(&log);
    instance->setMaximum(63, 100);
    // The second argument is added to the value: 100 + 100 = 200, which is kept above the new
    // maximum of 63. Listeners hear nothing of it.
    EXPECT_EQ(instance->getValue(), 200);
    EXPECT_EQ(instance->getRange(), 63.0f);
    EXPECT_TRUE(log.mEvents.empty());
}

TEST(Parameter, InitAgainReplacesTheInstances)
{
    CParameter parameter;
    parameter.init("P", 0, 127, 0, true, -1);
    parameter.init("P", 0, 10, 3, false, -1);
    // The first init made an instance per part, the second a single shared one. An instance
    // pointer fetched before the second init no longer belongs to the parameter and has to be
    // fetched again.
    EXPECT_EQ(parameter.getInstance(15), parameter.getInstance(0));
    // Part 15 now reads the new default through the shared instance.
    EXPECT_EQ(parameter.getValue(15), 3);
}
