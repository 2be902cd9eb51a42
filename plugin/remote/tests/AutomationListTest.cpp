// Reading an automation list into the automation table.
#include "plugin/model/DefinitionSet.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/VSTAutomation.h"
#include "plugin/remote/AutomationList.h"
#include "plugin/remote/tests/RemoteResources.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Feeds small automation lists to CAutomationList::read and checks the count it returns, the
// instance found in each table slot and the log text. The fixture builds a definition set from
// inline XML and a new automation table on top of it, which read() then fills. Part counts from 1
// in the lists, while instance() counts from 0. The last test does without the fixture and runs
// the shipped lists against the shipped remote definitions.
class AutomationListTest : public ::testing::Test {
protected:
    AutomationListTest()
    {
        const std::string document = R"(<D><ParameterSets>
            <S name="Filter 1"><Parameter name="Cutoff" part="all" automatable="true"/>
                               <Parameter name="Resonance" part="all" automatable="true"/>
                               <Parameter name="Keytrack" part="all"/></S>
            <S name="Global"><Parameter name="Tempo" automatable="true"/></S>
          </ParameterSets><Initialisation/></D>)";
        // A constructor cannot hold ASSERT_TRUE, which returns on failure, so a bad document is
        // reported here and the test body still runs.
        EXPECT_TRUE(mSet.readFromMemory(reinterpret_cast<const unsigned char*>(document.data()), document.size()));
        mTable->setUseParameterMapping(false);
    }
    int read(const std::string& list, AutomationListOptions options = {})
    {
        return CAutomationList::read(reinterpret_cast<const unsigned char*>(list.data()), list.size(), "automation.xml",
                                     mSet, *mTable, options);
    }
    // The path must exist in the constructor's document, since the result of findParameter is used
    // unchecked. Part 3 of a list is instance 2 here.
    CParameterInstance* instance(const char* path, int part) { return mSet.findParameter(path)->getInstance(part); }

    // Declared before mTable, which is built from its address and has to be destroyed first.
    CDefinitionSet mSet {nullptr, nullptr};
    std::unique_ptr<CVSTAutomation> mTable = std::make_unique<CVSTAutomation>(&mSet);
};

TEST_F(AutomationListTest, EntriesFromTheFirstAutomationElementOn)
{
    platform::log::Capture log;
    // Six elements, five assigned: Note stands before the first Automation and is passed over,
    // while Other comes after it and is read like any entry.
    EXPECT_EQ(5, read(R"(<List>
        <Note Parameter="Filter 1/Cutoff" Part="2" Index="99"/>
        <Automation Parameter="Filter 1/Cutoff" Part="1" Index="10"/>
        <Automation Parameter="Filter 1/Resonance" Part="0" Index="11"/>
        <Other Parameter="Filter 1/Cutoff" Part="3" Index="12"/>
        <Automation Parameter="Global/Tempo" Part="9" Index="13"/>
        <Automation Parameter="Filter 1/Cutoff" Part="4"/>
      </List>)"));
    EXPECT_EQ(nullptr, mTable->getInstance(99));
    EXPECT_EQ(instance("Filter 1/Cutoff", 0), mTable->getInstance(10));
    EXPECT_EQ(instance("Filter 1/Resonance", 0), mTable->getInstance(11));
    EXPECT_EQ(instance("Filter 1/Cutoff", 2), mTable->getInstance(12));
    // Tempo is declared without a part attribute, so Part 9 still lands on instance 0.
    EXPECT_EQ(instance("Global/Tempo", 0), mTable->getInstance(13));
    EXPECT_EQ(0, instance("Filter 1/Cutoff", 3)->getAutomationIndex()); // no Index: first free slot
    EXPECT_TRUE(log.Contains("using compiled automation definition"));
    EXPECT_TRUE(log.Contains("Finished reading automation.xml"));
}

TEST_F(AutomationListTest, PartZeroAndOneNameTheSameInstance)
{
    // Both entries count, though they name one instance. The second moves it from slot 5 to slot 6
    // and leaves 5 empty.
    EXPECT_EQ(2, read(R"(<L><Automation Parameter="Filter 1/Cutoff" Part="0" Index="5"/>
                         <Automation Parameter="Filter 1/Cutoff" Part="1" Index="6"/></L>)"));
    EXPECT_EQ(nullptr, mTable->getInstance(5));
    EXPECT_EQ(instance("Filter 1/Cutoff", 0), mTable->getInstance(6));
}

TEST_F(AutomationListTest, WrapperHostTakesConsecutiveSlots)
{
    AutomationListOptions options;
    options.consecutiveSlots = true;
    // The Index values 500, 7 and 9000 are ignored; slots 0, 1 and 2 follow the order of the
    // entries.
    EXPECT_EQ(3, read(R"(<L><Automation Parameter="Filter 1/Cutoff" Part="1" Index="500"/>
                         <Automation Parameter="Filter 1/Resonance" Part="1" Index="7"/>
                         <Automation Parameter="Filter 1/Cutoff" Part="2" Index="9000"/></L>)",
                      options));
    EXPECT_EQ(instance("Filter 1/Cutoff", 0), mTable->getInstance(0));
    EXPECT_EQ(instance("Filter 1/Resonance", 0), mTable->getInstance(1));
    EXPECT_EQ(instance("Filter 1/Cutoff", 1), mTable->getInstance(2));
}

TEST_F(AutomationListTest, SkippedEntries)
{
    platform::log::Capture log;
    AutomationListOptions options;
    options.partCount = 4;
    // Only the last entry passes. Part 5 exceeds partCount, Missing is not in the set, Keytrack
    // lacks automatable, and Index 10372 is refused; Part 4 equals partCount and is still
    // accepted.
    EXPECT_EQ(1, read(R"(<L>
        <Automation Parameter="Filter 1/Cutoff" Part="5" Index="1"/>
        <Automation Parameter="Filter 1/Missing" Part="1" Index="2"/>
        <Automation Parameter="Filter 1/Keytrack" Part="2" Index="3"/>
        <Automation Parameter="Filter 1/Resonance" Part="1" Index="10372"/>
        <Automation Parameter="Filter 1/Resonance" Part="4" Index="4"/>
      </L>)",
                      options));
    for (int slot : {1, 2, 3})
        EXPECT_EQ(nullptr, mTable->getInstance(slot)) << slot;
    EXPECT_EQ(instance("Filter 1/Resonance", 3), mTable->getInstance(4));
    EXPECT_TRUE(log.Contains(
        "ERROR: Parameter Filter 1/Keytrack on Part 2 is not automated. Please remove it from automation.xml"));
    EXPECT_EQ(-1, instance("Filter 1/Keytrack", 1)->getAutomationIndex());
}

TEST_F(AutomationListTest, UnparsableListAssignsNothing)
{
    EXPECT_EQ(0, read("<L><Automation"));
    EXPECT_EQ(0, read(""));
}

TEST(ShippedAutomationLists, EveryEntryIsAssigned)
{
    struct Case {
        const char* remote;
        const char* list;
        int parts;
    };
    for (const Case& c : {Case {"remotedevice.xml", "automation.xml", 16}, Case {"remotedeviceMR.xml", "automationMR.xml", 4}}) {
        CDefinitionSet set(nullptr, nullptr);
        const std::string remote = remotetest::Resource(c.remote);
        ASSERT_TRUE(set.readFromMemory(reinterpret_cast<const unsigned char*>(remote.data()), remote.size()));
        CVSTAutomation table(&set);
        const std::string list = remotetest::Resource(c.list);
        // Capturing starts after the remote definition is read, so the ERROR check below covers
        // the list alone.
        platform::log::Capture log;
        AutomationListOptions options;
        options.partCount = c.parts;
        const int assigned = CAutomationList::read(reinterpret_cast<const unsigned char*>(list.data()), list.size(),
                                                   c.list, set, table, options);
        EXPECT_FALSE(log.Contains("ERROR")) << c.list;
        size_t entries = 0;
        // The trailing space keeps longer element names that begin with Automation out of the
        // count.
        for (size_t at = list.find("<Automation "); at != std::string::npos; at = list.find("<Automation ", at + 1))
            ++entries;
        EXPECT_EQ(static_cast<int>(entries), assigned) << c.list;
    }
}

} // namespace
