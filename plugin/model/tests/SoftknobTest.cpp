// Soft knobs follow the destination their selector chooses: range, value
// list and value come from it, and setting the knob sets the destination.
#include "plugin/model/Softknob.h"
#include "plugin/model/ValueList.h"
#include "plugin/model/tests/ModelFixtures.h"

#include <gtest/gtest.h>

namespace {

// Fixture for knobs that stand in for another parameter. A mapping number is a selector value:
// with the selector at 1 in some part, the knob acts for Cutoff in that part, with 2 for Wave. The
// tests set the selector first, then move either the destination or the knob and check that the
// other side follows.
class SoftknobTest : public ::testing::Test {
protected:
    SoftknobTest()
    {
        mSelector.init("Destination 1", 0, 127, 0, true, -1);
        mCutoff.init("Cutoff", 0, 127, 30, true, -1);
        mWave.init("Wave", 0, 3, 1, true, -1);
        mWaves.setName("Waves");
        const char* const names[] = {"Saw", "Pulse", "Triangle", "Sine"};
        for (int i = 0; i < 4; ++i)
            mWaves.addEntry(i, names[i], i, nullptr);
        mWave.setValueList(&mWaves);
        mManager.addMapping(1, "Filter 1/Cutoff", &mCutoff);
        mManager.addMapping(2, "Osc 1/Wave", &mWave);
        mManager.addMapping(2, "Osc 1/Shadowed", &mCutoff);
        // A number that is listed but has no parameter; the tests keep it apart from a number with
        // no entry, such as 50.
        mManager.addMapping(3, "Missing/Parameter", nullptr);
        mKnob = mManager.getHandler(0);
        mKnob->setDestinationSelector(&mSelector);
    }

    CParameter mSelector;
    CParameter mCutoff;
    CParameter mWave;
    CValueList mWaves;
    // Declared after the parameters it holds pointers to, so it is destroyed before them.
    CSoftknobManager mManager {3};
    CSoftknobHandler* mKnob = nullptr;
};

TEST_F(SoftknobTest, ManagerMakesNamedAutomatablePerPartHandlers)
{
    ASSERT_EQ(3u, mManager.getHandlers().size());
    const char* const names[] = {"Softknob 1", "Softknob 2", "Softknob 3"};
    for (int n = 0; n < 3; ++n) {
        const CSoftknobHandler* handler = mManager.getHandler(n);
        EXPECT_EQ(names[n], handler->getName());
        EXPECT_TRUE(handler->isAutomatable());
        EXPECT_TRUE(handler->isPerPart());
        EXPECT_TRUE(handler->getInstance(15)->isAutomatable());
        EXPECT_EQ(127, handler->getMaximum(0));
    }
    EXPECT_EQ(nullptr, mManager.getHandler(3));
}

TEST_F(SoftknobTest, MappingTableLookups)
{
    EXPECT_EQ(&mWave, mManager.findParameter(2)); // the entry added first wins
    EXPECT_EQ(nullptr, mManager.findParameter(7));
    // Cutoff is also listed under 2, but its first entry gives the answer.
    EXPECT_EQ(1, mManager.findIndex(&mCutoff));
    EXPECT_EQ(-1, mManager.findIndex(&mSelector));
    EXPECT_TRUE(mManager.hasParameter(&mWave));
    EXPECT_FALSE(mManager.hasParameter(&mSelector));
}

TEST_F(SoftknobTest, ChoosingADestinationTakesItsListAndValueForThatPartOnly)
{
    // Wave moves while the knob is not yet bound to it, so the 2 read below must be fetched when
    // the selector changes.
    mWave.setValue(5, 2, false);
    mSelector.setValue(5, 2, false);
    EXPECT_EQ(2, mKnob->getValue(5));
    EXPECT_EQ(3, mKnob->getMaximum(5));
    EXPECT_EQ(mWaves.getInstance(5), mKnob->getValueList(5));
    EXPECT_EQ("Triangle", mKnob->getDisplayText(5));
    // Part 4's selector is still 0, which has no mapping.
    EXPECT_EQ(127, mKnob->getMaximum(4));
    EXPECT_EQ(0, mKnob->getValue(4));
}

TEST_F(SoftknobTest, DestinationChangesMoveTheKnobAndKnobChangesSetTheDestination)
{
    test::SignalLog log;
    mKnob->getInstance(0)->addListener(&log);
    mSelector.setValue(0, 1, false);
    mCutoff.setValue(0, 90, false);
    EXPECT_EQ(90, mKnob->getValue(0));
    EXPECT_FALSE(log.mEvents.empty());

    test::ControllerOutput output;
    // Attached after Cutoff was set to 90, so the single message counted below belongs to the
    // knob's change: controller 74, value 64, first channel.
    output.attach(mCutoff, 74);
    mKnob->setValue(0, 64, true);
    EXPECT_EQ(64, mCutoff.getValue(0));
    EXPECT_EQ(64, mKnob->getValue(0));
    ASSERT_EQ(1u, output.sent());
    EXPECT_EQ((std::vector<unsigned char> {0xB0, 74, 64}), output.queue.last());
}

TEST_F(SoftknobTest, SelectorWithoutMappingLeavesTheKnobOnItsOwnValueAndLastRange)
{
    mSelector.setValue(0, 2, false);
    mWave.setValue(0, 3, false);
    mSelector.setValue(0, 3, false); // an entry without parameter
    // Wave stays at 3, while the knob keeps Wave's maximum of 3 although it no longer drives it.
    mKnob->setValue(0, 1, false);
    EXPECT_EQ(3, mWave.getValue(0));
    EXPECT_EQ(1, mKnob->getValue(0));
    EXPECT_EQ(3, mKnob->getMaximum(0));
    mSelector.setValue(0, 50, false); // no entry at all
    mWave.setValue(0, 0, false);
    EXPECT_EQ(1, mKnob->getValue(0));
}

TEST_F(SoftknobTest, ANewSelectorReplacesTheOldOne)
{
    CParameter other;
    other.init("Destination 2", 0, 10, 0, true, -1);
    mKnob->setDestinationSelector(&other);
    // Value 0 has no mapping, so this 10 is the new selector's own maximum.
    EXPECT_EQ(10, mKnob->getMaximum(0));
    // If the knob still followed the old selector, this would bind it to Cutoff and raise the
    // maximum to 127.
    mSelector.setValue(0, 1, false);
    EXPECT_EQ(10, mKnob->getMaximum(0));
    other.setValue(0, 1, false);
    mCutoff.setValue(0, 99, false);
    EXPECT_EQ(99, mKnob->getValue(0));
}

} // namespace
