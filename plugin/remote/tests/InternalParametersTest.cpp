// The plug-in's own parameters over each model's shipped definitions.
#include "plugin/model/Condition.h"
#include "plugin/model/DefinitionSet.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/SectionParameter.h"
#include "plugin/model/Softknob.h"
#include "plugin/model/VSTAutomation.h"
#include "plugin/model/ValueList.h"
#include "plugin/model/tests/ModelFixtures.h"
#include "plugin/remote/InternalParameters.h"
#include "plugin/remote/tests/RemoteResources.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using remotetest::Resource;

// Runs CInternalParameters over real definition files and checks the parameters, conditions, lists
// and automation slots it adds. The fixture owns a definition set, a soft-knob manager, an
// automation table and a signal log, and the context hands pointers to them to the object under
// test. A test first loads its documents, then creates CInternalParameters, calls the build
// methods it needs and looks up the results by path in the same set. Values are then changed
// through the parameters to see whether the dependent ones follow.
class InternalParametersTest : public ::testing::Test {
protected:
    // ASSERT_TRUE returns from this function only: a document that can't be read marks the test as
    // failed, but the test body goes on.
    void load(const std::string& document)
    {
        ASSERT_TRUE(mSet.readFromMemory(reinterpret_cast<const unsigned char*>(document.data()), document.size()));
    }
    // Reads the model's document and then the editor's into the same set. It also changes the
    // context, so the tests call it before they create CInternalParameters.
    void loadModel(const char* remote, int product, int parts)
    {
        load(Resource(remote));
        load(Resource("editordevice.xml"));
        mContext.product = product;
        mContext.partCount = parts;
    }
    CParameter* parameter(const std::string& path) const { return mSet.findParameter(path); }

    platform::test::TempRoot mRoot;
    // The members from here on are declared in the order they depend on each other: the set takes
    // the manager's address, the table the set's, and the context the addresses of all four.
    // Destruction runs in reverse, so the table goes before its set.
    CSoftknobManager mSoftknobs {3};
    CDefinitionSet mSet {nullptr, &mSoftknobs};
    std::unique_ptr<CVSTAutomation> mTable = std::make_unique<CVSTAutomation>(&mSet);
    test::SignalLog mDevice;
    // Starts as product 0 with 16 parts, the values that hold for a test that doesn't call
    // loadModel.
    InternalParameterContext mContext {&mSet, &mSoftknobs, mTable.get(), &mDevice, 0, 16, false};
};

TEST_F(InternalParametersTest, DefaultAutomationSixSlotsPerPartInOrder)
{
    struct Case {
        const char* remote;
        int product;
        int parts;
    };
    for (const Case& c : {Case {"remotedeviceMR.xml", 1, 4}, Case {"remotedevice.xml", 0, 16}}) {
        // Each model gets its own manager, set and table, because definitions or slots left from
        // the first model would spoil the count for the second.
        CSoftknobManager softknobs(3);
        CDefinitionSet set(nullptr, &softknobs);
        for (const char* name : {c.remote, "editordevice.xml"}) {
            const std::string bytes = Resource(name);
            ASSERT_TRUE(set.readFromMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
        }
        CVSTAutomation table(&set);
        InternalParameterContext context {&set, &softknobs, &table, nullptr, c.product, c.parts, false};
        CInternalParameters internal(context);
        // Comes before the automation is assigned, since three of the six slots per part point to
        // soft knobs.
        internal.buildSoftknobs();
        internal.assignDefaultAutomation();

        int used = 0;
        // Walks the whole table, not just the slots expected to be filled, so a stray assignment
        // shows up too. The totals are 6 * 4 = 24 and 6 * 16 = 96.
        for (int slot = 0; slot < CVSTAutomation::kSlots; ++slot)
            used += table.getInstance(slot) ? 1 : 0;
        EXPECT_EQ(6 * c.parts, used) << c.remote;
        const char* const order[] = {"Filter 1/Cutoff",     "Filter 1/Resonance",  "Oscillators/Volume+Saturation",
                                     "Softknobs/Softknob 1", "Softknobs/Softknob 2", "Softknobs/Softknob 3"};
        // A part's six slots lie side by side: Softknob 1 is entry 3 of the order, so for part 2
        // it sits in slot 6 * 2 + 3 = 15.
        for (int part = 0; part < c.parts; ++part)
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(set.findParameter(order[i])->getInstance(part), table.getInstance(6 * part + i))
                    << c.remote << " part " << part << " " << order[i];
    }
}

TEST_F(InternalParametersTest, SoftknobsAreEnabledWhileADestinationIsChosen)
{
    loadModel("remotedevice.xml", 0, 16);
    CInternalParameters internal(mContext);
    internal.buildSoftknobs();
    for (int n = 1; n <= 3; ++n) {
        CParameter* knob = parameter("Softknobs/Softknob " + std::to_string(n));
        ASSERT_NE(nullptr, knob) << n;
        EXPECT_EQ(knob->getName(), knob->getShortName());
        ASSERT_NE(nullptr, mSet.findCondition("TalvoControl/Softknob" + std::to_string(n) + " Enabled")) << n;
        CParameter* destination = parameter("Soft Knobs/Destination " + std::to_string(n));
        // Destination value 1 enables the knob and 0 disables it, for the part it is set on, here
        // part 2.
        destination->setValue(2, 1, false);
        EXPECT_TRUE(knob->isEnabled(2)) << n;
        destination->setValue(2, 0, false);
        EXPECT_FALSE(knob->isEnabled(2)) << n;
    }
    // Destination 1 is the cutoff: the knob follows it.
    parameter("Soft Knobs/Destination 1")->setValue(2, 1, false);
    // Only the cutoff is set, yet the knob must report 77 for the same part.
    parameter("Filter 1/Cutoff")->setValue(2, 77, false);
    EXPECT_EQ(77, parameter("Softknobs/Softknob 1")->getValue(2));
    // The device hears the soft-knob values of the global configuration.
    parameter("Global Soft Knob Configuration/Value Softknob1")->setValue(0, 5, false);
    EXPECT_FALSE(mDevice.mEvents.empty());
}

TEST_F(InternalParametersTest, CategoryFilterConditionsAndSearch)
{
    loadModel("remotedevice.xml", 0, 16);
    CInternalParameters internal(mContext);
    internal.buildSearch();
    ASSERT_EQ(parameter("Repository Actions/Search"), internal.getSearch());
    CParameter* filter = parameter("Repository Actions/Category Filter");
    ASSERT_EQ(filter, internal.getCategoryFilter());
    // Compares pointers: the filter has to use the set's own list instance, not a list with equal
    // contents.
    EXPECT_EQ(mSet.findValueList("Val Name Category Filter")->getInstance(0), filter->getValueList(0));
    CCondition* selected = mSet.findCondition("TalvoControl/Browser/Category Filter Selected");
    CCondition* notSelected = mSet.findCondition("TalvoControl/Browser/Category Filter Not Selected");
    ASSERT_NE(nullptr, selected);
    ASSERT_NE(nullptr, notSelected);
    // Any value but 0 counts as a selection. Starting with 3 means that 0 must switch both
    // conditions back, and the two must be opposite each time.
    for (int value : {3, 0}) {
        filter->setValue(0, value, false);
        EXPECT_EQ(value != 0, selected->getInstance(0)->getResult()) << value;
        EXPECT_EQ(value == 0, notSelected->getInstance(0)->getResult()) << value;
    }
}

TEST_F(InternalParametersTest, LockIndicatorFollowsEverySection)
{
    loadModel("remotedeviceMR.xml", 1, 4);
    CInternalParameters internal(mContext);
    EXPECT_TRUE(internal.hasControlBank());
    EXPECT_TRUE(internal.buildMidiIndicator());
    EXPECT_TRUE(internal.getMidiIndicator()->isPerPart());
    internal.buildLockIndicator();
    CParameter* indicator = parameter("TalvoControl/Global Section Lock Indicator");
    ASSERT_NE(nullptr, indicator);
    // With a single section the loop couldn't tell an indicator that follows them all from one
    // that follows just one.
    ASSERT_GE(mSet.getSections().size(), 2u);
    // Each section is locked on part 3, the last of four, and released before the next one. The
    // indicator is read at instance 0 and must go to 1 and back to 0 each time, so a lock on one
    // part is enough to light it.
    for (CParameter* section : mSet.getSections()) {
        section->setValue(3, 1, false);
        EXPECT_EQ(1, indicator->getValue(0)) << section->getName();
        section->setValue(3, 0, false);
        EXPECT_EQ(0, indicator->getValue(0)) << section->getName();
    }
}

TEST_F(InternalParametersTest, WithoutTheControlBank)
{
    // A minimal document with the cutoff alone: no control bank, no resonance and no soft knobs of
    // its own.
    load("<D><ParameterSets><S name=\"Filter 1\"><Parameter name=\"Cutoff\" part=\"all\"/></S></ParameterSets>"
         "<Initialisation/></D>");
    // Starts capturing before the object is created, so that the error about the absent bank is
    // caught.
    platform::log::Capture log;
    CInternalParameters internal(mContext);
    EXPECT_FALSE(internal.hasControlBank());
    EXPECT_TRUE(log.Contains("INTERNAL ERROR: Parameterbank 'TalvoControl' not defined"));
    EXPECT_FALSE(internal.buildMidiIndicator());
    // Without the bank these two calls leave no indicator and no menu behind, while the soft knobs
    // and the automation are still set up.
    internal.buildLockIndicator();
    internal.buildHelpMenu();
    internal.buildSoftknobs();
    internal.assignDefaultAutomation();
    EXPECT_EQ(nullptr, parameter("TalvoControl/Global Section Lock Indicator"));
    EXPECT_EQ(nullptr, internal.getHelpMenu());
    // Part 1 begins at slot 6 * 1 = 6. Its resonance isn't defined, so slot 7 stays empty and the
    // later entries don't move up: Softknob 1 keeps slot 6 + 3 = 9.
    EXPECT_EQ(parameter("Filter 1/Cutoff")->getInstance(1), mTable->getInstance(6));
    EXPECT_EQ(nullptr, mTable->getInstance(7));
    EXPECT_EQ(parameter("Softknobs/Softknob 1")->getInstance(1), mTable->getInstance(9));
}

TEST_F(InternalParametersTest, HelpMenuOfTheModel)
{
    loadModel("remotedeviceMR.xml", 1, 4);
    CInternalParameters internal(mContext);
    internal.buildHelpMenu();
    CParameter* menu = parameter("TalvoControl/Help Menu");
    ASSERT_EQ(menu, internal.getHelpMenu());
    const CValueListInstance* list = menu->getValueList(0);
    ASSERT_NE(nullptr, list);
    // No video was written to mRoot, so the download entry is present and the menu has its full 27
    // entries.
    EXPECT_EQ(27, list->getCount());
    EXPECT_EQ("Documentation/User Manuals/Talvo ZN Mirel Quickstart", list->getText(2));
    // The list is reached through the menu parameter only; the set knows none by this name.
    EXPECT_EQ(nullptr, mSet.findValueList("Help Menu List"));
}

} // namespace
