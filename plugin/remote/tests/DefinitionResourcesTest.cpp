// The shipped definition documents of the three models: they load, every
// path, list and template the plug-in, the shell and the editor look up
// resolves, and the simulated synthesizer reads the same bits of the same
// patch bytes from them as the plug-in's single-dump template writes.
#include "cmake/BuildPaths.h"
#include "plugin/model/Condition.h"
#include "plugin/model/DefinitionSet.h"
#include "plugin/model/MidiMessage.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/Softknob.h"
#include "plugin/model/ValueList.h"
#include "plugin/model/tests/RecordingQueue.h"
#include "plugin/remote/tests/RemoteResources.h"
#include "platform/system/Log.h"
#include "sim/talvo/DefinitionMap.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using remotetest::ReadFile;
using remotetest::Resource;

// One row per test instance, holding what the tests need to pick a model's documents. The label
// ends up in the test's name, so it has to be unique and made of letters, digits or underscores.
struct Model {
    const char* label;
    int product;
    int parts;
    const char* remote;
    const char* automation;
    const char* layout;
};

// The first and third rows name the same documents and differ only in label and product number, so
// a change to remotedevice.xml or editor.xml is tested under both. The four-part row alone has
// documents of its own.
const Model kModels[] = {
    {"ZN", 0, 16, "remotedevice.xml", "automation.xml", "editor.xml"},
    {"Mirel", 1, 4, "remotedeviceMR.xml", "automationMR.xml", "editorMR.xml"},
    {"ZN2", 2, 16, "remotedevice.xml", "automation.xml", "editor.xml"},
};

// Builds and loads a new definition set for each test and model, so values a test sets and events
// it queues cannot reach the next one.
class DefinitionResources : public ::testing::TestWithParam<Model> {
protected:
    // The assertions are fatal on purpose: when SetUp fails that way, GoogleTest skips the test
    // body, which would otherwise look things up in a half-loaded set.
    void SetUp() override
    {
        // Both documents go into the same set, the model's own first and the shared editor
        // document second. Every lookup in the tests therefore sees their union.
        for (const char* name : {GetParam().remote, "editordevice.xml"}) {
            const std::string bytes = Resource(name);
            ASSERT_FALSE(bytes.empty()) << name;
            ASSERT_TRUE(mSet.readFromMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) << name;
        }
    }
    // Tells the four-part row from the other two by product number, where names or contents
    // differ.
    bool mr() const { return GetParam().product == 1; }

    // Member order matters here. The capture is constructed before the other members and destroyed
    // after them, and the queue and soft knob manager must exist before mSet, which takes their
    // addresses.
    platform::log::Capture mLog;
    RecordingQueue mQueue;
    CSoftknobManager mSoftknobs {3};
    CDefinitionSet mSet {&mQueue, &mSoftknobs};
};

TEST_P(DefinitionResources, LoadWithTheCountLineAndNothingMissing)
{
    char line[128];
    // The expected line is built from the set's sizes after both loads, so it has to be the one
    // reporting the totals. The fixed text takes 76 characters and three ten-digit counts add 30,
    // which fits the 128 bytes. The casts are needed because %d takes an int, not a size_t.
    std::snprintf(line, sizeof line, "  %d parameters, %d conditions and %d midimessages are now in remotedevice object\n",
                  static_cast<int>(mSet.getParameters().size()), static_cast<int>(mSet.getConditions().size()),
                  static_cast<int>(mSet.getMidiMessages().size()));
    EXPECT_TRUE(mLog.Contains(line)) << line;
    EXPECT_FALSE(mLog.Contains("ERROR")) << mLog.Text();
    EXPECT_FALSE(mLog.Contains("WARNING: Section")) << mLog.Text();
    EXPECT_FALSE(mSet.getSections().empty());
    EXPECT_FALSE(mSet.getPerformanceInstances().empty());
}

// Missing paths are reported with EXPECT rather than ASSERT, so one run lists all of them, each
// with its name.
TEST_P(DefinitionResources, EveryPathTheSystemLooksUpResolves)
{
    std::vector<std::string> paths = {
        "Actions/Rise Message", "Global USB/Talvo Control USB IO Configuration", "Debug/Sync Events",
        "Debug/Sync Events after Play", "Debug/Sync Events Trigger Level", "Debug/Enabled", "Info Panel/Page",
        "TalvoControl/Live Mode", "Arpeggiator/UserPatternLength", "TalvoControl/ExecuteARPShiftLeft",
        "TalvoControl/ExecuteARPShiftRight", "TalvoControl/ExecuteARPRandomNote", "TalvoControl/ExecuteARPRandomVelo",
        "TalvoControl/ExecuteARPRandomLength", "Global USB/Sync Information Event",
        "Internal System Info/ZNOS Version String", "TalvoControl/LostUSBTransfers",
        "TalvoControlProgramChanges/BankMSB", "TalvoControlProgramChanges/BankLSB", "TalvoControlProgramChanges/Program",
        "Multi Part Parameter/Bank", "Multi Part Parameter/Patch", "TalvoControl/SyncProgress",
        "TalvoControl/RecallProgress", "TalvoControl/SelectedPage", "TalvoControl/Selected Section",
        "Single Patch Name/Name", "Multi Parameters/Output Delay", "TalvoControl Links/Filter Link",
        "TalvoControl Links/Vocoder Link", "TalvoControl Links/LFO1 Mod Link", "TalvoControl Links/LFO2 Mod Link",
        "Internal System Info/Audio Communication", "Internal System Info/MIDI Communication",
        "Internal System Info/USB Communication", "Internal System Info/Audio Driver Version Required",
        "Internal System Info/MIDI Driver Version Required", "Internal System Info/ZNOS Version Required",
        "Multi Parameters/Panel Part", "Global Soft Knob Configuration/Value Softknob0",
        "Global Soft Knob Configuration/Value Softknob1", "Global Soft Knob Configuration/Value Softknob2",
        "TalvoControl/Direct Monitoring", "TalvoControl/Help Menu", "Soft Knobs/Destination 1",
        "Soft Knobs/Destination 2", "Soft Knobs/Destination 3", "Filter 1/Cutoff", "Filter 1/Resonance",
        "Oscillators/Volume+Saturation", "Multi Parameters/Clock Tempo", "Multi Part Bits/Voice Steal Priority",
        "Internal System Info/Display Welcome Page", "Internal System Info/Display Welcome Page Type",
        "Internal System Info/Welcome Page Dont Show Again", "TalvoControl/Plugin Latency", "Sequencerstate/Playing",
        "Global Patch Select/Remote Patch", "Internal Debug/Debug String", "TalvoControl/Display MIDI Message",
        "Other/Program Change on Ch 1", "Other/Pitch Bend on Ch 2", "Roland GS NRPN/Vibrato Depth on Ch 1",
        "Universal Realtime Sysex/Master Coarse Tuning", "Locks/Filter Lock",
        "Internal System Info/Audio Driver Version String", "Internal System Info/Audio Library Version String",
        "Internal System Info/Audio Host Interface Version String", "Internal System Info/MIDI Driver Version String",
        "Internal System Info/Audio Driver Version Mismatch", "Internal System Info/MIDI Driver Version Mismatch",
        "Internal System Info/ZNOS Version Mismatch", "Internal System Info/Talvo ZN Control Version Major",
        "Internal System Info/Talvo ZN Control Version Minor", "Internal System Info/Talvo ZN Control Version Rev",
        "Internal System Info/Talvo ZN Control Version Suffix",
        "Internal System Info/Talvo ZN Control Version String"};
    // Adds 32 times 3, so 96 paths, from "Step 1 Length" to "Step 32 Bitfield".
    for (int step = 1; step <= 32; ++step)
        for (const char* field : {"Length", "Velocity", "Bitfield"})
            paths.push_back("Arpeggiator User Pattern/Step " + std::to_string(step) + " " + field);
    // The four-part model's output parameters carry "mr " after the slash, as in "Global
    // Surround/mr Output Control2"; for the other rows the prefix is empty.
    const std::string prefix = mr() ? "mr " : "";
    for (const char* n : {"2", "3"}) {
        paths.push_back("Multi Part Parameter/" + prefix + "Output Select Control" + n);
        paths.push_back("Global Surround/" + prefix + "Output Control" + n);
    }
    for (const std::string& path : paths)
        EXPECT_NE(nullptr, mSet.findParameter(path)) << path;
    // The four-part model has no initial sync progress of its own.
    EXPECT_EQ(mr(), mSet.findParameter("TalvoControl/InitialSyncProgress") == nullptr);
    EXPECT_NE(nullptr, mSet.findBank("TalvoControl"));

    for (const char* list : {"Val Name Category Filter", "Val Remote Template Knob Behaviours", "Val Output Select"})
        EXPECT_NE(nullptr, mSet.findValueList(list)) << list;
    EXPECT_EQ(23, mSet.findValueList("Val Name Category Filter")->getCount());
    int index = 0;
    for (const char* output : {"USB1 L+R", "Out1 L+R"})
        EXPECT_TRUE(mSet.findValueList("Val Output Select")->getInstance(0)->findText(output, index)) << output;

    // A message template with the exact number of bytes it must have.
    struct Template {
        const char* name;
        int length;
    };
    // The 524 here is also the size of the buffers the dump tests below let the template write
    // into, so the two have to change together. Likewise, the 11 bytes of the page messages are
    // what the simulator test filters on.
    const Template templates[] = {{"TalvoZN_Singledump", 524}, {"TalvoC_Singledump", 267}, {"TalvoZN_MultiDump", 267},
                                  {"cc", 3}, {"polypressure", 3}, {"programchange", 2}, {"Page A", 11}, {"Page B", 11}, {"Page C", 11},
                                  {"Page D", 11}, {"Page E", 11}, {"Global USB/Sync Information Event", 11}};
    for (const Template& t : templates) {
        const CMidiMessage* message = mSet.findMidiMessage(t.name);
        ASSERT_NE(nullptr, message) << t.name;
        EXPECT_EQ(t.length, message->getLength()) << t.name;
    }
    for (int n = 1; n <= 3; ++n)
        EXPECT_NE(nullptr, mSoftknobs.findParameter(n)) << n;
}

// Applies the first global init entry by hand and compares the message it queues. Only that entry
// is applied, so the version request has to stay first in the document.
TEST_P(DefinitionResources, GlobalInitAsksForTheFirmwareVersion)
{
    ASSERT_FALSE(mSet.getGlobalInit().empty());
    const InitEntry& entry = mSet.getGlobalInit()[0];
    ASSERT_NE(nullptr, entry.parameter);
    // The entry's value is text and is converted first. True is passed because the queue is read
    // next; tests that only need the stored value pass false.
    entry.parameter->setValue(0, std::atoi(entry.value.c_str()), true);
    ASSERT_FALSE(mQueue.mEvents.empty());
    EXPECT_EQ((std::vector<unsigned char> {0xF0, 0x00, 0x21, 0x5A, 0x01, 0x10, 0x3A, 0x00, 0x01, 0xF7}), mQueue.last());
}

// Sets the ten letters and two categories on instance 2 and checks where the template puts them.
// Using an instance other than 0 also shows that the bytes come from the instance handed in.
TEST_P(DefinitionResources, SingleDumpNameAndCategoryBytes)
{
    CMidiMessage* dump = mSet.findMidiMessage("TalvoZN_Singledump");
    ASSERT_NE(nullptr, dump);
    unsigned char bytes[524] = {};
    const char* name = "Bright Pad";
    // The name is exactly ten characters, one for each of "Char 1" to "Char 10"; the parameters
    // count from 1 and the string from 0.
    for (int i = 0; i < 10; ++i) {
        CParameter* letter = mSet.findParameter("Single Patch Name/Char " + std::to_string(i + 1));
        ASSERT_NE(nullptr, letter);
        letter->setValue(2, name[i], false);
        dump->writeParameterInto(bytes, letter->getInstance(2));
    }
    // The letters occupy bytes 249 to 258 of the dump, in order and without a terminator, hence
    // the explicit length of 10.
    EXPECT_EQ(std::string(name), std::string(reinterpret_cast<char*>(bytes + 249), 10));
    // Only the single letters were set, so the name parameter has to assemble its text from them.
    EXPECT_EQ("Bright Pad", mSet.findParameter("Single Patch Name/Name")->getDisplayText(2));
    for (int n = 1; n <= 2; ++n) {
        CParameter* category = mSet.findParameter("Patch Category/Category " + std::to_string(n));
        ASSERT_NE(nullptr, category);
        // The categories get different values, 6 at byte 260 and 7 at byte 261, so swapped
        // positions would fail.
        category->setValue(2, 5 + n, false);
        dump->writeParameterInto(bytes, category->getInstance(2));
        EXPECT_EQ(5 + n, bytes[259 + n]) << n;
    }
}

// For each parameter, the message it sends gives the page and number to look up in the simulator's
// map. The dump is then built twice, once by the template and once from the map's field, and both
// must agree in every byte.
TEST_P(DefinitionResources, SimulatedSynthesizerWritesTheBitsTheTemplateWrites)
{
    sim::DefinitionMap map;
    // The simulator's map reads the model's own document only, while mSet also holds the editor
    // document.
    ASSERT_TRUE(map.Read(Resource(GetParam().remote)));
    CMidiMessage* dump = mSet.findMidiMessage("TalvoZN_Singledump");
    ASSERT_NE(nullptr, dump);
    size_t inDump = 0;
    for (const auto& [path, parameter] : mSet.getParameters()) {
        // The page and number the parameter's own message carries.
        mQueue.mEvents.clear();
        // The queue was emptied just before, so a message found now belongs to this parameter and
        // not to the one before it.
        parameter->setValue(0, parameter->getMaximum(0), true);
        const std::vector<unsigned char> sent = mQueue.last();
        // Keeps 11-byte messages whose byte 6 is 0x6E to 0x72, which gives pages 0 to 4; 0x70, for
        // instance, is page 2. The length is tested first, so bytes 6 and 8 exist when they are
        // read.
        if (sent.size() != 11 || sent[6] < 0x6E || sent[6] > 0x72)
            continue;
        const auto field = map.Find(sent[6] - 0x6E, sent[8]);
        // Tries the full range, alternating bits and the lowest bit: 127, 85 and 1 for a maximum
        // of 127. A wrong mask or shift that one value hides shows up with another.
        for (int value : {parameter->getMaximum(0), 0x55 & parameter->getMaximum(0), 1}) {
            // Both buffers start from zero for each value, so a bit written in the wrong place
            // stays visible.
            unsigned char plugin[524] = {};
            parameter->setValue(0, value, false);
            dump->writeParameterInto(plugin, parameter->getInstance(0));
            unsigned char simulated[524] = {};
            if (field) {
                // The record's 512 bytes lie in the dump as two halves with one byte between them:
                // record byte 240 goes to 249, 255 to 264, 256 to 266 and 511 to 521.
                const size_t at = field->recordByte < 256 ? 9 + field->recordByte : 266 + field->recordByte - 256;
                // The mask applies to the value before it is shifted: with mask 0x07 and shift 4,
                // a value of 5 becomes 0x50.
                simulated[at] = static_cast<unsigned char>((value & field->mask) << field->shift);
            }
            // Without a field the simulated buffer stays all zero, so this also demands that the
            // template write no set bit for a parameter the map does not place.
            EXPECT_EQ(0, std::memcmp(plugin, simulated, sizeof plugin)) << path << " value " << value;
        }
        inDump += field ? 1 : 0;
    }
    // Guards against an empty pass: if the filter or the map matched almost nothing, the
    // comparisons above would prove little.
    EXPECT_GT(inDump, 100u);
}

// Every Parameter and Condition the model's editor layout names.
void CollectLayoutNames(xmlNodePtr node, std::set<std::string>& parameters, std::set<std::string>& conditions)
{
    // Siblings are walked by the loop and children by recursion, which ends at a null child
    // pointer. The sets drop repeated names.
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
            const std::string name = reinterpret_cast<const char*>(attribute->name);
            // xmlGetProp returns an allocated copy that the caller must free, so the text is
            // copied into a string first.
            xmlChar* value = xmlGetProp(node, attribute->name);
            const std::string text = value ? reinterpret_cast<const char*>(value) : "";
            xmlFree(value);
            // Matches by prefix, since rfind from position 0 can only succeed at the start;
            // attributes with a longer name are collected too, and empty values are ignored.
            if (name.rfind("Parameter", 0) == 0 && !text.empty())
                parameters.insert(text);
            else if (name.rfind("Condition", 0) == 0 && !text.empty())
                conditions.insert(text);
        }
        CollectLayoutNames(node->children, parameters, conditions);
    }
}

TEST_P(DefinitionResources, EditorLayoutFindsEveryParameterAndCondition)
{
    const std::string layout = ReadFile(std::string(TALVO_EDITOR_LAYOUTS_DIR) + "/" + GetParam().layout);
    ASSERT_FALSE(layout.empty());
    xmlDocPtr doc = xmlReadMemory(layout.data(), static_cast<int>(layout.size()), nullptr, nullptr, 0);
    ASSERT_NE(nullptr, doc);
    std::set<std::string> parameters;
    std::set<std::string> conditions;
    CollectLayoutNames(xmlDocGetRootElement(doc), parameters, conditions);
    // The names are copies, so the document can go before the checks, and a fatal assertion
    // further down cannot leak it.
    xmlFreeDoc(doc);
    EXPECT_FALSE(parameters.empty());
    // Compares the exact set, so a layout that names a new condition fails here until the
    // condition is added.
    EXPECT_EQ((std::set<std::string> {"Editor Page Mixer", "Editor Page Sound"}), conditions);
    // The remote device builds these itself (its internal parameters).
    const std::set<std::string> internal = {"Browser 0/Selected Bank", "Repository Actions/Current Patch",
                                            "Repository Actions/Current Patch Save Action",
                                            "Remote Templates/Selected Template"};
    // The names listed as internal are skipped, because the definition set alone is not expected
    // to hold them.
    for (const std::string& path : parameters) {
        if (!internal.count(path)) {
            EXPECT_NE(nullptr, mSet.findParameter(path)) << path;
        }
    }
    for (const std::string& name : conditions)
        EXPECT_NE(nullptr, mSet.findCondition(name)) << name;

    CParameter* page = mSet.findParameter("TalvoControl/Editor Page");
    ASSERT_NE(nullptr, page);
    // Page 0 must make the sound condition true and the mixer condition false, and page 1 the
    // reverse, so exactly one holds for either value.
    for (int value : {0, 1}) {
        page->setValue(0, value, false);
        EXPECT_EQ(value == 0, mSet.findCondition("Editor Page Sound")->getInstance(0)->getResult()) << value;
        EXPECT_EQ(value == 1, mSet.findCondition("Editor Page Mixer")->getInstance(0)->getResult()) << value;
    }
}

// Runs each test above once per row, 18 in all, with the label as the suffix of its name.
INSTANTIATE_TEST_SUITE_P(Models, DefinitionResources, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
