/*
 * Exercises the parameter kinds built on top of the plain parameter: those that join, drive, lock,
 * count or mirror others. Each test wires a few parameters together by pointer, sets a value on
 * one end and reads the effect on the other. Values are kept per part when init is given true as
 * its fifth argument and shared by the parts when given false, so many checks also read a second
 * part to show that it stayed untouched. Fixtures stand in for listeners, automation slots and the
 * send queue, recording what reaches them.
 */
#include "plugin/model/CompositeParameter.h"
#include "plugin/model/Condition.h"
#include "plugin/model/ConditionParameter.h"
#include "plugin/model/MetaParameter.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/SectionCounterParameter.h"
#include "plugin/model/SectionParameter.h"
#include "plugin/model/StringParameter.h"

#include "platform/system/Log.h"
#include "plugin/model/tests/ModelFixtures.h"
#include "plugin/model/tests/RecordingQueue.h"

#include <array>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Bytes = std::vector<unsigned char>;

// A patch name of ten character parameters (32..127) joined by a composite.
struct PatchName {
    PatchName()
    {
        // The default 32 is the ASCII space, so a name that was never set reads as ten blanks.
        name.init("Name", 32, 127, 32, true, -1);
        for (auto& c : characters) {
            c = std::make_unique<CParameter>();
            c->init("Char", 32, 127, 32, true, -1);
            // The order of adding is the order in the text: characters[0] supplies the first
            // letter.
            name.addChild(c.get());
        }
    }
    CCompositeParameter name;
    // Owned here, while the composite gets plain pointers. Being declared after name, the
    // characters are destroyed before it.
    std::array<std::unique_ptr<CParameter>, 10> characters;
};

} // namespace

TEST(CompositeParameter, JoinsItsChildrenIntoAText)
{
    PatchName p;
    test::SignalLog log;
    p.name.addListener(&log);
    const char* text = "Warm Pad 1";
    for (int i = 0; i < 10; ++i)
        p.characters[static_cast<size_t>(i)]->setValue(2, text[i], false);
    EXPECT_EQ(p.name.getDisplayText(2), text);
    // Part 3 was never written and still shows the default of each character.
    EXPECT_EQ(p.name.getDisplayText(3), std::string(10, ' '));
    EXPECT_EQ(log.mEvents.size(), 10u); // each child set reaches the composite's listeners

    p.name.setValueFromString(2, "Abc", false);
    EXPECT_EQ(p.name.getDisplayText(2), "Abc       ");
    // A short text overwrites the rest of the name with spaces: "Abc" fills 0 to 2, and 3 to 9 go
    // back to 32.
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(p.characters[static_cast<size_t>(i)]->getValue(2), 32);
    // Characters beyond the tenth child are dropped.
    p.name.setValueFromString(2, "Longer than ten", false);
    EXPECT_EQ(p.name.getDisplayText(2), "Longer tha");
}

TEST(CompositeParameter, SharedInstanceHasPartZero)
{
    CCompositeParameter name;
    name.init("Name", 0, 127, 500, false, -1);
    // A composite's shared instance reports part 0, unlike that of a plain CParameter, which
    // reports -1.
    EXPECT_EQ(name.getInstance(9)->getPart(), 0);
    EXPECT_EQ(name.getDefault(-1), 500); // the default is not corrected
    EXPECT_EQ(name.getShortName(), ""); // names come with the bank
}

TEST(MetaParameter, DrivesAndFollowsItsClients)
{
    CMetaParameter meta;
    meta.init("Macro", 0, 127, 0, true, -1);
    CParameter client;
    client.init("Client", 0, 127, 0, true, -1);
    // The client follows 2 * meta + 10, and the result is then looked up in the map.
    meta.addClient(&client, 2, 10, false, false);
    meta.addMap(40, 30); // client 40 <-> meta 30
    test::SignalLog metaLog;
    meta.getInstance(1)->addListener(&metaLog);

    meta.setValue(1, 10, true); // 2 * 10 + 10 = 30 -> client 40
    EXPECT_EQ(client.getValue(1), 40);
    EXPECT_EQ(meta.getValue(1), 10);
    EXPECT_EQ(metaLog.mEvents, (std::vector<std::string> {"set"})); // no echo back from the client

    meta.setValue(1, 20, true); // 50: identity
    EXPECT_EQ(client.getValue(1), 50);

    client.setValue(1, 40, true); // (clientToMeta[40] - 10) / 2 = 10
    EXPECT_EQ(meta.getValue(1), 10);
    client.setValue(1, 15, true); // (15 - 10) / 2 = 2
    EXPECT_EQ(meta.getValue(1), 2);
    client.setValue(1, 3, true); // (3 - 10) / 2 truncates toward zero: -3, clamped to 0
    EXPECT_EQ(meta.getValue(1), 0);
    EXPECT_EQ(client.getValue(1), 3); // the meta change does not travel back
    // The link works within one part: everything above happened in part 1.
    EXPECT_EQ(client.getValue(2), 0);
}

TEST(MetaParameter, LinkFlags)
{
    CMetaParameter meta;
    meta.init("Macro", 0, 127, 0, false, -1);
    CParameter noTrigger, noSource;
    noTrigger.init("A", 0, 127, 0, false, -1);
    noSource.init("B", 0, 127, 0, false, -1);
    // The first flag stops the meta from driving the client, the second stops the client from
    // reporting back. Factor 1 and offset 0 pass values through unchanged.
    meta.addClient(&noTrigger, 1, 0, true, false);
    meta.addClient(&noSource, 1, 0, false, true);
    test::FakeAutomation slot(3);
    meta.getInstance(0)->setAutomationObject(&slot);

    meta.setValue(0, 20, true);
    EXPECT_EQ(noTrigger.getValue(0), 0); // never driven
    EXPECT_EQ(noSource.getValue(0), 20);
    noSource.setValue(0, 5, true); // never reports back
    EXPECT_EQ(meta.getValue(0), 20);
    noTrigger.setValue(0, 7, true); // reports as an automation gesture
    EXPECT_EQ(meta.getValue(0), 7);
    ASSERT_FALSE(slot.mTouches.empty());
    // The flag is true for a client reporting to its meta; the opposite direction, in
    // AutomatedValueDrivesClientsAsGestures, records false.
    EXPECT_TRUE(slot.mTouches.back().first);
    // The 7 reported by one client travels on through the meta to the other.
    EXPECT_EQ(noSource.getValue(0), 7);
}

TEST(MetaParameter, InitRangeAndDefaults)
{
    struct Case {
        // A range of -1 lets init work it out, while any other value here, such as 50, is taken as
        // given.
        int minimum, maximum, defaultValue, range;
        float expectedRange;
        int parameterDefault;
        const char* logged;
    } cases[] = {
        {0, 127, 0, -1, 128.0f, 0, nullptr},
        {0, 10, 0, -1, 10.0f, 0, nullptr},
        {0, 127, 0, 50, 50.0f, 0, nullptr},
        {0, 10, 20, -1, 10.0f, 10, "INIT ERROR: metaparameter M default value 20 > maximum value 10\n"},
        {5, 10, 1, -1, 6.0f, 5, "INIT ERROR: metaparameter M default value 1 < minimum value 5\n"},
    };
    for (const Case& c : cases) {
        // Has to exist before init, which is where the message is written.
        platform::log::Capture log;
        CMetaParameter meta;
        meta.init("M", c.minimum, c.maximum, c.defaultValue, true, c.range);
        EXPECT_EQ(meta.getRange(), c.expectedRange);
        EXPECT_EQ(meta.getDefault(-1), c.parameterDefault);
        // Only the parameter's own default is corrected. With 0..10 and a default of 20 the
        // parameter answers 10, but its instance keeps 20.
        EXPECT_EQ(meta.getInstance(0)->getDefault(), c.defaultValue);
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        }
    }
}

TEST(MetaParameter, RetriggerOnEnabling)
{
    for (bool retrigger : {false, true}) {
        CMetaParameter meta;
        meta.init("Macro", 0, 127, 0, false, -1);
        CParameter client;
        client.init("Client", 0, 127, 0, false, -1);
        // The client must not report back: otherwise its 99 would move the meta too, and both
        // cases would end at 99.
        meta.addClient(&client, 1, 0, false, true);
        meta.setRetrigger(retrigger);
        meta.setValue(0, 30, false);
        client.setValue(0, 99, false);
        meta.getInstance(0)->setEnabled(false);
        // With retrigger on, enabling drives the client again with the meta's 30; without it the
        // client keeps the 99 it was given in between.
        meta.getInstance(0)->setEnabled(true);
        EXPECT_EQ(client.getValue(0), retrigger ? 30 : 99);
    }
}

TEST(MetaParameter, AutomatedValueDrivesClientsAsGestures)
{
    CMetaParameter meta;
    meta.init("Macro", 0, 127, 0, false, -1);
    CParameter client;
    client.init("Client", 0, 127, 0, false, -1);
    test::FakeAutomation clientSlot(4);
    client.getInstance(0)->setAutomationObject(&clientSlot);
    meta.addClient(&client, 1, 0, false, true);
    // The meta has no slot and takes the value directly: 0.5 * 127 = 63.5, rounded to 64. The
    // client is set as well as touched, although it does have a slot.
    meta.automateNormalizedValue(0, 0.5f);
    EXPECT_EQ(meta.getValue(0), 64);
    EXPECT_EQ(client.getValue(0), 64);
    ASSERT_EQ(clientSlot.mTouches.size(), 1u);
    EXPECT_FALSE(clientSlot.mTouches[0].first);
}

TEST(StringParameter, HoldsAText)
{
    CStringParameter parameter;
    parameter.init("Patch Name", 0, 127, 0, false, -1);
    test::SignalLog log;
    parameter.getInstance(0)->addListener(&log);
    parameter.setValueFromString(0, "Lead", false);
    EXPECT_EQ(parameter.getDisplayText(0), "Lead");
    // The number asked for is ignored: the text does not depend on a value.
    EXPECT_EQ(parameter.getDisplayTextForValue(0, 99), "Lead");
    parameter.automateValueFromString(0, "Bass");
    // One text serves all parts, so part 3 reads what was set through part 0.
    EXPECT_EQ(parameter.getDisplayText(3), "Bass");
    EXPECT_EQ(log.mEvents, (std::vector<std::string> {"set", "set"}));
    // Setting a text casts to the listeners but leaves the numeric value alone.
    EXPECT_EQ(parameter.getValue(0), 0);
}

TEST(SectionParameter, LocksAndWritesItsChildren)
{
    CSectionParameter section;
    section.init("Filter Section", 0, 1, 0, true, -1);
    CParameter cutoff, shared;
    cutoff.init("Cutoff", 0, 127, 0, true, -1);
    shared.init("Shared", 0, 127, 0, true, -1);
    // Only cutoff becomes a child; shared appears in the dump below but stays outside the section.
    section.addChild(&cutoff);
    CMidiMessage dumpTemplate;
    EXPECT_TRUE(dumpTemplate.addStructureByte(0, mmStructure::kSysExStart, 0));
    EXPECT_TRUE(dumpTemplate.addParameterByte(1, &cutoff, -1, 0x7F, 0));
    EXPECT_TRUE(dumpTemplate.addParameterByte(2, &shared, -1, 0x7F, 0));
    EXPECT_TRUE(dumpTemplate.addStructureByte(3, mmStructure::kSysExEnd, 0));
    dumpTemplate.finish();

    cutoff.setValue(5, 77, false);
    shared.setValue(5, 66, false);
    Bytes dump {0xF0, 0, 0, 0xF7};
    // The template tells which byte belongs to which parameter. Byte 1 belongs to a child and
    // becomes 77; byte 2 belongs to shared, so it stays 0 instead of 66, and the frame bytes are
    // kept.
    section.writeChildrenInto(5, dump.data(), &dumpTemplate);
    EXPECT_EQ(dump, (Bytes {0xF0, 77, 0, 0xF7}));

    EXPECT_FALSE(section.isActive(5));
    section.setValue(5, 1, false);
    EXPECT_TRUE(section.isActive(5));
    EXPECT_FALSE(section.isActive(4));
}

TEST(SectionCounterParameter, ShowsWhetherAnySectionIsLocked)
{
    CSectionParameter a, b;
    a.init("A", 0, 1, 0, true, -1);
    b.init("B", 0, 1, 0, true, -1);
    CSectionCounterParameter counter;
    counter.init("Locked", 0, 1, 0, false, -1);
    counter.addSource(&a);
    counter.addSource(&b);

    // Started after the setup, so it captures only what the value changes below log.
    platform::log::Capture log;
    a.setValue(2, 1, true);
    EXPECT_EQ(counter.getValue(0), 1);
    EXPECT_TRUE(log.Contains("Section YES"));
    b.setValue(7, 1, true);
    a.setValue(2, 0, true);
    // Sources are looked at across their parts: a has released part 2, but b still holds part 7.
    EXPECT_EQ(counter.getValue(0), 1); // part 7 is still locked
    b.setValue(7, 0, true);
    EXPECT_EQ(counter.getValue(0), 0);
    // Logged once, on the release of the last lock, and not when a was released before it.
    EXPECT_EQ(log.Count("Section NO"), 1u);
}

TEST(ConditionParameter, MirrorsItsCondition)
{
    CParameter selector;
    selector.init("Selector", 0, 127, 1, true, -1);
    CConditionParameter reflector;
    reflector.init("Reflector", 0, 1, 0, true, -1);
    test::ControllerOutput output;
    output.attach(reflector, 20);
    RecordingQueue& queue = output.queue;
    CCondition condition;
    condition.init("Selected", false, true);
    condition.addTest(&selector, CConditionInstance::kEqual, 1, 0);
    condition.addListener(&reflector);

    selector.setValue(4, 1, false);
    EXPECT_EQ(reflector.getValue(4), 1);
    selector.setValue(4, 0, false);
    EXPECT_EQ(reflector.getValue(4), 0);
    EXPECT_TRUE(reflector.isEnabled(4)); // only the value follows
    // 0xB4 is a control change on channel 4, counted from 0, which matches the part.
    EXPECT_EQ(queue.last(), (Bytes {0xB4, 20, 0}));

    queue.mEvents.clear();
    reflector.getInstance(4)->markDirty();
    // Index 1 is ignored and the mirrored 0 goes out again, because the instance was marked dirty.
    // The queue was emptied first, so the event seen below has to come from this call.
    reflector.setListIndex(4, 1, false); // cannot be chosen, only sent again
    EXPECT_EQ(reflector.getValue(4), 0);
    EXPECT_EQ(queue.last(), (Bytes {0xB4, 20, 0}));

    // Calls the hook directly with true, without going through the selector.
    reflector.getInstance(6)->CatchSignal(condition.getInstance(6), true);
    EXPECT_EQ(reflector.getValue(6), 1);
}
