// Reading definition documents into a definition set: the iteration rule,
// the parameter attributes, lists, conditions, templates, soft-knob mapping,
// initialisation lists and what happens to references that lead nowhere.
#include "plugin/model/Condition.h"
#include "plugin/model/DefinitionSet.h"
#include "plugin/model/MetaParameter.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterBank.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/SectionParameter.h"
#include "plugin/model/Softknob.h"
#include "plugin/model/ValueList.h"
#include "plugin/model/tests/RecordingQueue.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class DefinitionSetTest : public ::testing::Test {
protected:
    // Passes the length explicitly, so the parser does not depend on a terminating zero. The
    // result tells whether the document could be parsed; references that lead nowhere still give
    // true.
    bool read(const std::string& document)
    {
        return mSet.readFromMemory(reinterpret_cast<const unsigned char*>(document.data()), document.size());
    }
    // A document with the given sections and an empty initialisation.
    bool readBody(const std::string& body) { return read("<D>" + body + "<Initialisation/></D>"); }
    // The path is the set's name, a slash and the parameter's name, as in "Osc 1/Wave". A path
    // that leads nowhere gives null, which several tests below rely on.
    CParameter* parameter(const std::string& path) const { return mSet.findParameter(path); }

    // The definition set is given the addresses of the queue and the soft-knob manager, so both
    // are declared before it: members are built in this order and destroyed in reverse, which
    // keeps the two alive for as long as the set exists.
    RecordingQueue mQueue;
    CSoftknobManager mSoftknobs {3};
    CDefinitionSet mSet {&mQueue, &mSoftknobs};
};

TEST_F(DefinitionSetTest, EveryElementFromTheFirstParameterOnIsAParameterWhateverItsName)
{
    platform::log::Capture log;
    // Uses `read` rather than `readBody` because the attributes of the root element are checked in
    // the log as well.
    ASSERT_TRUE(read(R"(<Dev name="ZN" version="2">
        <ParameterSets>
          <Set name="Osc 1">
            <Comment name="before the first Parameter"/>
            <Parameter name="Wave" maxValue="5" defaultValue="2" part="all"/>
            <Parameter name="Semitone" minValue="16" maxValue="112" defaultValue="64"/>
            <Other name="Detune" shortname="Det" displayname="Fine Detune"/>
            <Parameter/>
          </Set>
          <Set/>
        </ParameterSets><Initialisation/></Dev>)"));

    // Wave, Semitone and Detune count. The Comment element stands before the first Parameter and
    // is passed over, the Parameter without a name adds nothing, and neither does the empty Set.
    EXPECT_EQ(3u, mSet.getParameters().size());
    EXPECT_EQ(nullptr, parameter("Osc 1/before the first Parameter"));
    const CParameter* wave = parameter("Osc 1/Wave");
    ASSERT_NE(nullptr, wave);
    // part="all" gives the parameter a value for each part, and the default of 2 is already there
    // in part 3. Semitone has no part attribute and is therefore shared by the whole device.
    EXPECT_TRUE(wave->isPerPart());
    EXPECT_EQ(5, wave->getMaximum(0));
    EXPECT_EQ(2, wave->getValue(3));
    const CParameter* semitone = parameter("Osc 1/Semitone");
    ASSERT_NE(nullptr, semitone);
    EXPECT_FALSE(semitone->isPerPart());
    EXPECT_EQ(16, semitone->getMinimum(0));
    const CParameter* detune = parameter("Osc 1/Detune");
    ASSERT_NE(nullptr, detune);
    EXPECT_EQ("Det", detune->getShortName());
    EXPECT_EQ("Fine Detune", detune->getDisplayName());
    // No maxValue was given for Detune, so the upper limit falls back to 127.
    EXPECT_EQ(127, detune->getMaximum(0));
    EXPECT_EQ(wave->getGroup(), mSet.findBank("Osc 1"));
    EXPECT_EQ(3u, mSet.findBank("Osc 1")->getParameters().size());
    // The root element carries a name and a version but no date, which is reported as 'unknown'.
    EXPECT_TRUE(log.Contains("DEVICE: 'ZN',\n\tVERSION: '2',\n\tDATE: 'unknown'"));
    EXPECT_TRUE(log.Contains("  3 parameters, 0 conditions and 0 midimessages are now in remotedevice object\n"));
}

TEST_F(DefinitionSetTest, PerformanceListFollowsThePresenceOfTheAttribute)
{
    platform::log::Capture log;
    ASSERT_TRUE(readBody(R"(<ParameterSets><S name="P">
        <Parameter name="Off" part="all" performanceCtrl="false"/>
        <Parameter name="Shared" performanceCtrl="true"/>
        <Parameter name="Sustain" part="all" controllerindex="64" defaultmessage="cc" performanceCtrl="true"/>
        <Parameter name="Breath" part="all" controllerindex="2" defaultmessage="cc" performanceCtrl="true"/>
        <Parameter name="Plain" part="all"/>
      </S></ParameterSets>)"));

    // Instances are expected in document order: 16 for Off, one for the shared parameter and 16
    // for Breath, 33 together. Off is listed although its attribute says false, because being
    // present is enough; Plain lacks the attribute and stays out.
    std::vector<CParameterInstance*> expected;
    for (int p = 0; p < 16; ++p)
        expected.push_back(parameter("P/Off")->getInstance(p));
    expected.push_back(parameter("P/Shared")->getInstance(0));
    for (int p = 0; p < 16; ++p)
        expected.push_back(parameter("P/Breath")->getInstance(p));
    EXPECT_EQ(expected, mSet.getPerformanceInstances());
    // The flag on the parameter follows the attribute's value, unlike the list. Sustain, with
    // controller index 64, shows the opposite split to Off: its flag is set, yet it is neither
    // listed nor logged as used.
    EXPECT_FALSE(parameter("P/Off")->isPerformance());
    EXPECT_TRUE(parameter("P/Shared")->isPerformance());
    EXPECT_TRUE(parameter("P/Sustain")->isPerformance());
    EXPECT_FALSE(log.Contains("using 'Sustain'"));
    EXPECT_TRUE(log.Contains("using 'Off' as performance parameter\n"));
}

TEST_F(DefinitionSetTest, AutomatableAndCatchAlwaysAttributes)
{
    ASSERT_TRUE(readBody(R"(<ParameterSets><S name="A">
        <Parameter name="Yes" automatable="true"/>
        <Parameter name="No"/>
        <Parameter name="Caught" automatable="true" catchAlways="false"/>
      </S></ParameterSets>)"));
    // Automation has to be asked for, since a parameter without the attribute is not automatable.
    // catchAlways="false" overrules automatable="true", so Caught ends up like No.
    EXPECT_TRUE(parameter("A/Yes")->isAutomatable());
    EXPECT_FALSE(parameter("A/No")->isAutomatable());
    EXPECT_FALSE(parameter("A/Caught")->isAutomatable());
}

TEST_F(DefinitionSetTest, ValueListEntries)
{
    platform::log::Capture log;
    ASSERT_TRUE(readBody(R"(<Valuelists>
        <Valuelist name="Waves">
          <Entry index="0" value="10">Saw</Entry>
          <Entry index="1">
		Pulse	Wide
          </Entry>
          <Entry value="7">no index</Entry>
          <Item index="2" value="30"/>
        </Valuelist>
      </Valuelists>
      <ParameterSets><S name="O"><Parameter name="Wave" valuelist="Waves" maxValue="30"/></S></ParameterSets>)"));

    const CValueList* list = mSet.findValueList("Waves");
    ASSERT_NE(nullptr, list);
    // Three of the four elements count. The entry without an index is logged and dropped, while
    // Item is accepted in spite of its element name.
    ASSERT_EQ(3, list->getCount());
    const CValueListInstance* instance = list->getInstance(0);
    EXPECT_EQ("Saw", instance->getText(0));
    // Line breaks and tabs around the text are removed and the tab between the two words becomes
    // one space, so the layout of the document does not leak into displayed text.
    EXPECT_EQ("Pulse Wide", instance->getText(1));
    // Item has no text content; its entry still exists, with an empty text and the value 30.
    EXPECT_EQ("", instance->getText(2));
    // Entry 1 has no value attribute and takes its index as its value, so looking up value 1 leads
    // to index 1.
    EXPECT_EQ(1, instance->getIndexOfValue(1));
    EXPECT_EQ(2, instance->getIndexOfValue(30));
    EXPECT_TRUE(log.Contains("entry without index"));
    // Compares addresses: the parameter refers to the list's own instance and not to a copy of it.
    EXPECT_EQ(instance, parameter("O/Wave")->getValueList(0));
}

TEST_F(DefinitionSetTest, ConditionTestsByType)
{
    ASSERT_TRUE(readBody(R"(<ParameterSets><S name="F"><Parameter name="Type" part="all"/></S></ParameterSets>
      <Conditionsets>
        <Condition name="Inside"><Test type="inside" param="F/Type" minvalue="2" maxvalue="4"/></Condition>
        <Condition name="Outside"><Test type="outside" param="F/Type" minvalue="2" maxvalue="4"/></Condition>
        <Condition name="Equal"><Test type="same" param="F/Type" minvalue="3" maxvalue="9"/></Condition>
        <Condition name="Bare"><Test type="equal" param="F/Type"/></Condition>
        <Condition name="NotInside" result="inverted"><Test type="inside" param="F/Type" minvalue="2" maxvalue="4"/></Condition>
      </Conditionsets>)"));

    struct Case {
        int value;
        bool inside, outside, equal, bare, notInside;
    };
    // With the bounds 2..4, value 3 is inside and 5 is outside. "Equal" is written with type
    // "same" and the bounds 3..9, yet 5 fails it, so only the minimum is compared. "Bare" has no
    // bounds and matches 0, which shows that a missing minimum reads as 0.
    const Case cases[] = {
        {0, false, true, false, true, true},
        {3, true, false, true, false, false},
        {5, false, true, false, false, true},
    };
    CParameter* type = parameter("F/Type");
    for (const Case& c : cases) {
        type->setValue(1, c.value, false);
        // Reads part 1, the part written just above; the other parts keep their earlier values.
        auto result = [&](const char* name) { return mSet.findCondition(name)->getInstance(1)->getResult(); };
        EXPECT_EQ(c.inside, result("Inside")) << c.value;
        EXPECT_EQ(c.outside, result("Outside")) << c.value;
        EXPECT_EQ(c.equal, result("Equal")) << c.value;
        EXPECT_EQ(c.bare, result("Bare")) << c.value;
        EXPECT_EQ(c.notInside, result("NotInside")) << c.value;
    }
}

TEST_F(DefinitionSetTest, ConditionDrivesTheParameterThatNamesIt)
{
    // Mode names a condition that comes later in the document, so the link can only be made once
    // the condition sets have been read. Equal bounds of 2 and 2 make the inside test an exact
    // match.
    ASSERT_TRUE(readBody(R"(<ParameterSets><S name="F">
        <Parameter name="Mode" part="all" condition="Mode Two"/>
        <Parameter name="Type" part="all"/>
      </S></ParameterSets>
      <Conditionsets><Condition name="Mode Two"><Test type="inside" param="F/Type" minvalue="2" maxvalue="2"/></Condition></Conditionsets>)"));
    parameter("F/Type")->setValue(4, 2, false);
    EXPECT_TRUE(parameter("F/Mode")->isEnabled(4));
    // Moving from 2 to 1 leaves the range and must disable Mode in the same part 4, with no
    // further call on the condition.
    parameter("F/Type")->setValue(4, 1, false);
    EXPECT_FALSE(parameter("F/Mode")->isEnabled(4));
}

TEST_F(DefinitionSetTest, DefaultMessageDefinedLaterIsBoundAndSendsThroughTheQueue)
{
    // The message "cc" is defined after the parameter that names it and must still be bound.
    // Nowhere names a message that no element defines.
    ASSERT_TRUE(readBody(R"(<ParameterSets><S name="F">
        <Parameter name="Cutoff" part="all" controllerindex="40" defaultmessage="cc"/>
        <Parameter name="Nowhere" part="all" controllerindex="41" defaultmessage="undefined"/>
      </S></ParameterSets>
      <MIDIMessages>
        <MIDIMessage name="cc">
          <byte type="structure" index="0" content="controller"/>
          <byte type="structure" index="1" content="controllerid"/>
          <byte type="structure" index="2" content="value"/>
        </MIDIMessage>
      </MIDIMessages>)"));

    parameter("F/Cutoff")->setValue(2, 100, true);
    ASSERT_EQ(1u, mQueue.mEvents.size());
    // Part 2 is added to the controller status, 0xB0 + 2 = 0xB2; the controller index 40 and the
    // value 100 follow in the order of the template's byte indexes.
    EXPECT_EQ((std::vector<unsigned char> {0xB2, 40, 100}), mQueue.last());
    EXPECT_EQ(2, mQueue.mEvents[0].cable);
    // The value may be set, but without a bound message nothing is sent, so the count stays at the
    // one event from Cutoff.
    parameter("F/Nowhere")->setValue(2, 100, true);
    EXPECT_EQ(1u, mQueue.mEvents.size());
}

TEST_F(DefinitionSetTest, SysExTemplateWithParameterBytesAndMappedController)
{
    // Both parameters share one template. Its controllerid byte lists the parameters it serves
    // with a mapindex each, and the byte sent depends on which parameter changed.
    ASSERT_TRUE(readBody(R"(<ParameterSets><S name="E">
        <Parameter name="Level" part="all" defaultmessage="page" controllerindex="5"/>
        <Parameter name="Pan" part="all" defaultmessage="page" controllerindex="6"/>
      </S></ParameterSets>
      <MIDIMessages>
        <MIDIMessage name="page">
          <byte type="structure" index="0" content="sysexstart"/>
          <byte type="structure" index="1" content="byte" tag="110"/>
          <byte type="structure" index="2" content="part"/>
          <byte type="structure" index="3" content="controllerid">
            <parameter mapindex="5" content="E/Level"/>
            <parameter mapindex="6" content="E/Pan"/>
          </byte>
          <byte type="structure" index="4" content="value"/>
          <byte type="structure" index="5" content="sysexend"/>
        </MIDIMessage>
      </MIDIMessages>)"));
    ASSERT_NE(nullptr, mSet.findMidiMessage("page"));
    // The length counts the start and end bytes too: start, fixed byte, part, controller, value,
    // end.
    EXPECT_EQ(6, mSet.findMidiMessage("page")->getLength());
    parameter("E/Pan")->setValue(1, 70, true);
    ASSERT_EQ(1u, mQueue.mEvents.size());
    const std::vector<unsigned char> sent = mQueue.last();
    // Stops the test here if the length is wrong, because the checks below index up to byte 5.
    ASSERT_EQ(6u, sent.size());
    EXPECT_EQ(0xF0, sent[0]);
    // The fixed byte comes from the tag attribute, 110. For Pan in part 1 with value 70 the whole
    // message is 0xF0, 110, 1, 6, 70, 0xF7.
    EXPECT_EQ(110, sent[1]);
    EXPECT_EQ(1, sent[2]);
    EXPECT_EQ(6, sent[3]);
    EXPECT_EQ(70, sent[4]);
    EXPECT_EQ(0xF7, sent[5]);
}

TEST_F(DefinitionSetTest, KindsSectionsMetaAndComposite)
{
    // Macro carries both meta="true" and type="section", to show which one decides the kind. Its
    // second client and the third child of Lock do not exist and must not make the read fail.
    ASSERT_TRUE(readBody(R"(<ParameterSets>
        <S name="Patch Name" compositeText="true">
          <Parameter name="Char 1" part="all" minValue="32"/>
          <Parameter name="Char 2" part="all" minValue="32"/>
        </S>
        <S name="F">
          <Parameter name="Cutoff" part="all"/>
          <Parameter name="Resonance" part="all"/>
          <Parameter name="Macro" part="all" meta="true" type="section">
            <Client name="F/Cutoff" a="2" b="1"><Map clientval="3" metaval="1"/></Client>
            <Client name="F/Missing"/>
          </Parameter>
          <Parameter name="Lock" part="all" type="section">
            <Child>F/Cutoff</Child><Child>F/Resonance</Child><Child>F/Nothing</Child>
          </Parameter>
          <Parameter name="Mirror" part="all" type="reflector"/>
        </S>
      </ParameterSets>)"));

    EXPECT_NE(nullptr, dynamic_cast<CMetaParameter*>(parameter("F/Macro")));
    EXPECT_NE(nullptr, dynamic_cast<CSectionParameter*>(parameter("F/Lock")));
    // Only Lock is listed as a section: the meta attribute wins for Macro, which therefore does
    // not appear here.
    ASSERT_EQ(1u, mSet.getSections().size());
    EXPECT_EQ(parameter("F/Lock"), mSet.getSections()[0]);
    // No element defines this parameter. compositeText="true" on the set adds it under the name
    // "Name", per part like the characters it is made of.
    const CParameter* name = parameter("Patch Name/Name");
    ASSERT_NE(nullptr, name);
    EXPECT_TRUE(name->isPerPart());
    // Each character parameter holds one character code. The composite joins them in document
    // order when its text is asked for, so 'O' and 'K' read as "OK" for part 0.
    parameter("Patch Name/Char 1")->setValue(0, 'O', false);
    parameter("Patch Name/Char 2")->setValue(0, 'K', false);
    EXPECT_EQ("OK", name->getDisplayText(0));
}

TEST_F(DefinitionSetTest, SoftknobMappingAndInitialisation)
{
    ASSERT_TRUE(read(R"(<D><ParameterSets><S name="F"><Parameter name="Cutoff" part="all"/></S></ParameterSets>
      <SoftknobMapping>
        <Mapping parameter="F/Cutoff" index="4"/>
        <Other parameter="F/Cutoff" index="9"/>
        <Mapping parameter="F/Gone" index="5"/>
        <Mapping parameter="F/Cutoff"/>
      </SoftknobMapping>
      <Initialisation>
        <GlobalInit param="F/Cutoff" value="12"/>
        <ParamInit param="F/Cutoff" part="1" value="1"/>
        <ParamInit param="F/Cutoff" part="3" value="3"/>
        <ParamInit param="F/Cutoff" value="none"/>
        <ParamInit param="F/Absent" part="2" value="x"/>
        <ParamInit param="F/Cutoff"/>
        <Note param="F/Cutoff" value="skipped"/>
      </Initialisation></D>)"));

    // Only the first mapping takes effect. An element with another name is ignored, a missing
    // parameter leaves index 5 free, and the mapping without an index does not move Cutoff away
    // from 4.
    EXPECT_EQ(parameter("F/Cutoff"), mSoftknobs.findParameter(4));
    EXPECT_EQ(nullptr, mSoftknobs.findParameter(9));
    EXPECT_EQ(nullptr, mSoftknobs.findParameter(5));
    EXPECT_EQ(4, mSoftknobs.findIndex(parameter("F/Cutoff")));

    ASSERT_EQ(1u, mSet.getGlobalInit().size());
    // An entry without a part attribute is stored for part 0.
    EXPECT_EQ(0, mSet.getGlobalInit()[0].part);
    EXPECT_EQ("12", mSet.getGlobalInit()[0].value);
    struct Expected {
        const char* name;
        bool found;
        int part;
        const char* value;
    };
    // Parts count from 1 in the document and from 0 in the list, so 1 becomes 0 and 3 becomes 2.
    // Values are kept as text, which lets "none" and "x" through. F/Absent stays in the list with
    // a null parameter, so users of the list have to check for that. The entry without a value and
    // the Note element are left out.
    const Expected expected[] = {
        {"F/Cutoff", true, 0, "1"}, {"F/Cutoff", true, 2, "3"}, {"F/Cutoff", true, 0, "none"}, {"F/Absent", false, 1, "x"}};
    const auto& list = mSet.getParamInit();
    // A different length ends the test, since the loop below uses the same index for both lists.
    ASSERT_EQ(std::size(expected), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(expected[i].name, list[i].name) << i;
        EXPECT_EQ(expected[i].found, list[i].parameter != nullptr) << i;
        EXPECT_EQ(expected[i].part, list[i].part) << i;
        EXPECT_EQ(expected[i].value, list[i].value) << i;
    }
}

TEST_F(DefinitionSetTest, DocumentWithoutInitialisationWarnsAndKeepsTheLists)
{
    // Leaves one entry behind, for a parameter that does not exist, so that the second read has
    // something to keep.
    ASSERT_TRUE(read(R"(<D><Initialisation><GlobalInit param="X/Y" value="1"/></Initialisation></D>)"));
    platform::log::Capture log;
    // The missing node is only a warning: the read succeeds, and the entry from the first document
    // is still there afterwards.
    ASSERT_TRUE(read("<D/>"));
    EXPECT_TRUE(log.Contains("WARNING: node <Initialisation> not found!\n"));
    EXPECT_EQ(1u, mSet.getGlobalInit().size());
}

TEST_F(DefinitionSetTest, SecondDocumentRefersToTheFirstAndExtendsItsBanks)
{
    ASSERT_TRUE(readBody(R"(<ParameterSets><S name="TalvoControl"><Parameter name="Live Mode"/></S></ParameterSets>)"));
    // Reads into the same definition set. The set name is already known, so its parameter joins
    // the existing bank, and the condition's test names a parameter that only the first document
    // defined.
    ASSERT_TRUE(readBody(R"(<ParameterSets><S name="TalvoControl"><Parameter name="Editor Page"/></S></ParameterSets>
      <Conditionsets><Condition name="Live"><Test type="inside" param="TalvoControl/Live Mode" minvalue="1" maxvalue="1"/></Condition></Conditionsets>)"));
    // One parameter from each document; a second bank of the same name would leave only one here.
    EXPECT_EQ(2u, mSet.findBank("TalvoControl")->getParameters().size());
    EXPECT_EQ(mSet.findBank("TalvoControl"), parameter("TalvoControl/Live Mode")->getGroup());
    EXPECT_NE(nullptr, mSet.findCondition("Live"));
}

TEST_F(DefinitionSetTest, MissingReferencesAreLoggedAndSkipped)
{
    platform::log::Capture log;
    // Each kind of reference points at a missing name once: condition, value list, section child,
    // condition test, message byte and controller mapping. The last two byte elements have
    // contents that are not understood. The read as a whole must still return true.
    ASSERT_TRUE(readBody(R"(<ParameterSets><S name="F">
        <Parameter name="A" condition="No Such Condition" valuelist="No Such List"/>
        <Parameter name="Lock" type="section"><Child>F/Missing Child</Child></Parameter>
      </S></ParameterSets>
      <Conditionsets><Condition name="C"><Test type="inside" param="F/Missing Test"/></Condition></Conditionsets>
      <MIDIMessages><MIDIMessage name="M">
        <byte type="parameter" index="0" content="F/Missing Byte"/>
        <byte type="structure" index="1" content="controllerid"><parameter mapindex="1" content="F/Missing Map"/></byte>
        <byte type="structure" index="2" content="checksum"/>
        <byte type="other" index="3" content="whatever"/>
      </MIDIMessage></MIDIMessages>)"));

    const char* const lines[] = {
        "ERROR: condition No Such Condition not found for parameter\n",
        "WARNING: Section 'Lock', no child: 'F/Missing Child'\n",
        "ERROR: XML Condition Error: Parameter F/Missing Test not found\n",
        "ERROR: param 'F/Missing Byte' not found\n",
        "ERROR: parameter F/Missing Map not found for mapping\n",
        "ERROR: Found bytetag with content 'checksum' but no parameter?\n",
        "ERROR: Found bytetag with content 'whatever' but no parameter?\n",
    };
    for (const char* line : lines)
        EXPECT_TRUE(log.Contains(line)) << line;
    // The parameter itself survives its broken references: it has no value list, and it stays
    // enabled because no condition governs it.
    EXPECT_EQ(nullptr, parameter("F/A")->getValueList(0));
    EXPECT_TRUE(parameter("F/A")->isEnabled(0));
    // Of the four byte elements only two count towards the length.
    EXPECT_EQ(2, mSet.findMidiMessage("M")->getLength());
}

TEST_F(DefinitionSetTest, UnparsableDocumentReadsNothing)
{
    platform::log::Capture log;
    // An unclosed element and an empty document both fail, and the set that was already opened in
    // the first one must leave no parameter behind.
    EXPECT_FALSE(read("<D><ParameterSets>"));
    EXPECT_FALSE(read(""));
    EXPECT_TRUE(mSet.getParameters().empty());
    // A null root is accepted and leaves the definition set without banks.
    mSet.read(nullptr);
    EXPECT_TRUE(mSet.getBanks().empty());
}

} // namespace

namespace {

// Starts each test from one small definition: a controller parameter, two section locks, a
// condition and the message that sends. A failed ASSERT in SetUp keeps the test body from running
// on a half-read set.
class DefinitionSetOperations : public DefinitionSetTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(readBody(R"(<ParameterSets>
            <S name="F"><Parameter name="Cutoff" part="all" controllerindex="40" defaultmessage="cc"/></S>
            <S name="Locks"><Parameter name="Filter Lock" part="all" type="section" maxValue="1"/>
                            <Parameter name="Osc Lock" part="all" type="section" maxValue="1"/></S>
          </ParameterSets>
          <Conditionsets><Condition name="Open"><Test type="inside" param="F/Cutoff" minvalue="1" maxvalue="127"/></Condition></Conditionsets>
          <MIDIMessages><MIDIMessage name="cc">
            <byte type="structure" index="0" content="controller"/>
            <byte type="structure" index="1" content="controllerid"/>
            <byte type="structure" index="2" content="value"/>
          </MIDIMessage></MIDIMessages>)"));
        // Empties the queue so that the tests can count events from zero.
        mQueue.mEvents.clear();
    }
};

TEST_F(DefinitionSetOperations, SettingByPathSendsUnlessUnchangedAndNotForced)
{
    mSet.setParameterValue("F/Cutoff", 3, 50, false);
    // The same value again without force sends nothing, so the count stays at 1; the forced call
    // below raises it to 2.
    mSet.setParameterValue("F/Cutoff", 3, 50, false);
    ASSERT_EQ(1u, mQueue.mEvents.size());
    mSet.setParameterValue("F/Cutoff", 3, 50, true);
    ASSERT_EQ(2u, mQueue.mEvents.size());
    EXPECT_EQ((std::vector<unsigned char> {0xB3, 40, 50}), mQueue.last());
    // The initial value comes as text, is turned into the number 50 and is sent although part 3
    // already holds 50, which makes it the third event.
    mSet.setInitParameter("F/Cutoff", 3, "50");
    EXPECT_EQ(3u, mQueue.mEvents.size());
    EXPECT_EQ(50, parameter("F/Cutoff")->getValue(3));
}

TEST_F(DefinitionSetOperations, LookUpsOfMissingNamesAreLogged)
{
    platform::log::Capture log;
    EXPECT_EQ(parameter("F/Cutoff")->getInstance(5), mSet.getParameterInstance("F/Cutoff", 5));
    EXPECT_EQ(nullptr, mSet.getParameterInstance("F/Gone", 5));
    EXPECT_NE(nullptr, mSet.getCondition("Open"));
    EXPECT_EQ(nullptr, mSet.getCondition(""));
    EXPECT_EQ(nullptr, mSet.getCondition("Shut"));
    // Even a forced write must stay without effect on the queue when the path leads nowhere.
    mSet.setParameterValue("F/Gone", 0, 1, true);
    mSet.setInitParameter("F/Gone", 0, "1");
    const char* const lines[] = {"ERROR: undefined parameter: F/Gone", "ERROR: undefined condition: Shut",
                                 "ERROR: Parameter F/Gone not found in definition!",
                                 "ERROR: Init parameter 'F/Gone' not found in definition!"};
    for (const char* line : lines)
        EXPECT_TRUE(log.Contains(line)) << line;
    // Exactly the four lines above and nothing more, so the successful look-ups do not log.
    EXPECT_EQ(4u, log.Records().size());
    EXPECT_TRUE(mQueue.mEvents.empty());
}

TEST_F(DefinitionSetOperations, AnySectionLockInAnyPart)
{
    EXPECT_FALSE(mSet.isAnySectionLocked());
    // Locks the second section in the last part, so a search that stops after the first section or
    // before part 15 would miss it.
    parameter("Locks/Osc Lock")->setValue(15, 1, false);
    EXPECT_TRUE(mSet.isAnySectionLocked());
    parameter("Locks/Osc Lock")->setValue(15, 0, false);
    EXPECT_FALSE(mSet.isAnySectionLocked());
}

} // namespace
