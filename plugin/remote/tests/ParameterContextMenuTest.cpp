// The context menu of a parameter: one text table per rule, and what
// choosing an entry does.
#include "plugin/remote/tests/RepositoryDeviceFixture.h"

#include "plugin/model/ParameterInstance.h"
#include "plugin/model/VSTAutomation.h"
#include "plugin/remote/ParameterContextMenu.h"
#include "plugin/repository/RepositoryLists.h"

namespace {

using repotest::Bytes;
using Texts = std::vector<std::string>;

// Each test calls start(), aims the menu at a parameter with aim(), reads the entries through
// texts() and picks one with chooseText(). start() has to come first, because mDevice and mMenu
// are null until it has run. After a change, the tests aim again before they compare the entries.
class ParameterContextMenuTest : public RepositoryDeviceTest {
protected:
    // The part aim() uses by default. Tests of a global parameter or of another part pass their
    // own.
    static constexpr int kPart = 1;

    // Leaves a running device with one library, which the browser knows as Personal
    // Libraries/Lib.mid: Alpha in row 0, Beta in row 1. The file is written before the device is
    // made, and the mapping is chosen before init(). ASSERT_NE and ASSERT_EQ return from the
    // function they stand in, so this helper must return void.
    void start(bool mapping = true)
    {
        writeLibrary("Lib.mid", {"Alpha", "Beta"});
        mDevice = makeOwn();
        mDevice->setUseParameterMapping(mapping);
        mDevice->init();
        mDevice->idle();
        mMenu = mDevice->contextMenu();
        ASSERT_NE(mMenu, nullptr);
        ASSERT_EQ(mMenu, mDevice->getParameter("TalvoControl/Context Menu"));
    }
    // Gives the menu's own answer: false when it has nothing to offer for the target, as for a
    // patch name with no earlier patch. The null check is an EXPECT because an ASSERT cannot be
    // used in a function returning bool.
    bool aim(const std::string& path, int part = kPart)
    {
        CParameter* target = mDevice->getParameter(path);
        EXPECT_NE(target, nullptr) << path;
        return mMenu->setTargetParameter(target, part);
    }
    Texts texts() const
    {
        Texts out;
        // The maximum is the last entry's value, hence the inclusive bound. An entry's position in
        // the result is also its menu value, so texts()[3] is what setValue(0, 3, true) chooses.
        // Marks such as -G and -C, and the tab after a group's name, are kept in the text.
        for (int value = 0; value <= mMenu->getMaximum(0); ++value)
            out.push_back(mMenu->getDisplayTextForValue(0, value));
        return out;
    }
    // Chooses an entry as the editor's menu does: by its shown text.
    void chooseText(const std::string& text) { mMenu->automateValueFromString(0, text); }
    CVSTAutomation& automation() { return mDevice->automation(); }

    std::unique_ptr<CRemoteDevice> mDevice;
    CParameterContextMenu* mMenu = nullptr;
};

// The -G mark follows the lock state: it stands on the first entry while the section is locked and
// on the second once it is unlocked.
TEST_F(ParameterContextMenuTest, ALockedSection)
{
    start();
    mDevice->setParameterValue("Locks/Osc Lock", kPart, 1, true);
    ASSERT_TRUE(aim("Locks/Osc Lock"));
    EXPECT_EQ(Texts({"-GLock", "Unlock Section", "Lock all Sections for this Part",
                     "Unlock all Sections for this Part", "Unlock all Parts", "-", "Presets\tLock OSC",
                     "Presets\tLock Filter", "Presets\tLock LFO", "Presets\tLock Matrix", "Presets\tLock Arpeggiator",
                     "Presets\tLock FX"}),
              texts());
    chooseText("Unlock Section");
    EXPECT_EQ(0, mDevice->getParameter("Locks/Osc Lock")->getListIndex(kPart));
    ASSERT_TRUE(aim("Locks/Osc Lock"));
    EXPECT_EQ("Lock Section", texts()[0]);
    EXPECT_EQ("-GUnlock Section", texts()[1]);
}

// With no section locked the indicator reads 0 and is treated like an ordinary parameter. A lock
// in part 2 raises it above 0 and brings the lock entries, although the indicator itself is read
// at part 0. Choosing the last entry therefore has to reach a part other than the one aimed at.
TEST_F(ParameterContextMenuTest, TheLockIndicatorAtZeroGetsTheAutomationEntries)
{
    start();
    ASSERT_TRUE(aim("TalvoControl/Global Section Lock Indicator", 0));
    EXPECT_EQ(Texts({"-GThis parameter cannot be automated"}), texts());
    mDevice->setParameterValue("Locks/Filter Lock", 2, 1, true);
    ASSERT_GT(mDevice->getParameter("TalvoControl/Global Section Lock Indicator")->getListIndex(0), 0);
    ASSERT_TRUE(aim("TalvoControl/Global Section Lock Indicator", 0));
    EXPECT_EQ(Texts({"Lock all Sections", "Unlock all Sections", "Unlock all Parts"}), texts());
    chooseText("Unlock all Parts");
    EXPECT_EQ(0, mDevice->getParameter("Locks/Filter Lock")->getListIndex(2));
}

TEST_F(ParameterContextMenuTest, ArpeggiatorPattern)
{
    start();
    ASSERT_TRUE(aim("Arpeggiator User Pattern/Step 3 Velocity"));
    EXPECT_EQ(Texts({"Shift Sequence to Right", "Shift Sequence to Left", "Randomize Pattern", "Randomize Velocity",
                     "Randomize Note Length", "Fill Up Pattern", "Reset Pattern"}),
              texts());
    // The action carries the part that was aimed at, while the menu's own value is always read and
    // set at index 0.
    EXPECT_EQ(kPart, mMenu->getActions()[0].index);
    EXPECT_EQ(40, mMenu->getActions()[0].action);
}

// A patch becomes one to revert to only when another replaces it: Earlier arrives, Later takes its
// place, and the menu then offers Earlier.
TEST_F(ParameterContextMenuTest, RevertToThePatchBefore)
{
    start();
    EXPECT_FALSE(aim("Single Patch Name/Name")) << "no patch to revert to yet";
    for (const char* name : {"Earlier", "Later"}) {
        const Bytes dump = repotest::MakeDump(kLongDumpLength, name, 12, 0, kPart);
        mDevice->fromDeviceQueue()->SendMidiEvent(dump.data(), dump.size(), 0, 0);
        // Processed inside the loop, so that Earlier is already the part's patch when Later comes
        // in.
        mDevice->processIncomingEvents();
    }
    ASSERT_TRUE(aim("Single Patch Name/Name"));
    // The name is shown padded to ten characters: seven letters and three spaces. The text chosen
    // below needs the same padding.
    EXPECT_EQ(Texts({"Revert to Earlier   "}), texts());
    chooseText("Revert to Earlier   ");
    EXPECT_EQ(3, mDevice->getPartDumpState(kPart));
}

TEST_F(ParameterContextMenuTest, DirectMonitoringChecksTheCurrentOutputAndThePriority)
{
    start();
    CParameter* output = mDevice->getOutputSelector(2);
    ASSERT_NE(output, nullptr);
    output->setListIndex(kPart, 1, false);
    ASSERT_TRUE(aim("TalvoControl/Direct Monitoring"));
    EXPECT_TRUE(mMenu->isDirectMonitoring());
    Texts expected;
    // Built from the selector's own texts, so the table holds for whatever number of outputs it
    // has. Only entry 1, the output set above, gets the check mark.
    for (int value = 0; value <= output->getMaximum(kPart); ++value)
        expected.push_back((value == 1 ? "-C" : "") + output->getDisplayTextForValue(kPart, value));
    for (const char* text : {"-", "Direct Monitor", "-", "Part Priority\tHigh", "Part Priority\t-CLow",
                             "Part Priority\t-", "Part Priority\tReset all Priorities"})
        expected.push_back(text);
    EXPECT_EQ(expected, texts());

    // The editor's menu gives the text without its check mark.
    chooseText("Part Priority\tHigh");
    CParameter* priority = mDevice->getParameter("Multi Part Bits/Voice Steal Priority");
    EXPECT_EQ(1, priority->getValue(kPart));
    ASSERT_TRUE(aim("TalvoControl/Direct Monitoring"));
    EXPECT_NE(std::find(texts().begin(), texts().end(), "Part Priority\t-CHigh"), texts().end());
    // Output 1 is still the current one, so output 2's entry has no mark and its plain text is
    // enough. The selector needs at least three outputs for this.
    chooseText(output->getDisplayTextForValue(kPart, 2));
    EXPECT_EQ(2, output->getListIndex(kPart));
    chooseText("Part Priority\tReset all Priorities");
    EXPECT_EQ(0, priority->getValue(kPart));
}

TEST_F(ParameterContextMenuTest, BankEntriesFollowTheSelection)
{
    start();
    CParamCurrentSelectedBank* table = mDevice->browserTable(0);
    mDevice->browserBank(0)->setValueFromString(0, "Personal Libraries/Lib.mid", true);
    ASSERT_TRUE(table->isLibraryBank());
    ASSERT_TRUE(aim("Browser 0/Selected Bank", 0));
    EXPECT_EQ(Texts({"Sort alphabetically"}), texts());
    table->select(0);
    table->select(1);
    ASSERT_TRUE(aim("Browser 0/Selected Bank", 0));
    EXPECT_EQ(Texts({"Delete selection", "Sort selection alphabetically"}), texts());
    // Set after the menu was aimed, so its entry is expected only after the next aim. A lock in
    // any one part is enough; part 4 has no other role here.
    mDevice->setParameterValue("Locks/Filter Lock", 4, 1, true);
    chooseText("Delete selection");
    EXPECT_FALSE(table->isEntryInitialized(0));
    ASSERT_TRUE(aim("Browser 0/Selected Bank", 0));
    EXPECT_EQ(Texts({"Undo last operation", "Sort alphabetically", "-", "Unlock all parts"}), texts());
}

// The search leaves one row, Beta. The entry's text gives the original's bank and its row counted
// from 0, so 001 is the row that isSelected(1) checks. Choosing it turns the same table from the
// search result back to the library, with that row alone selected.
TEST_F(ParameterContextMenuTest, OneRowOfASearchOffersItsOriginals)
{
    start();
    mDevice->getParameter("Repository Actions/Search")->setValueFromString(0, "Beta", true);
    CParamCurrentSelectedBank* table = mDevice->browserTable(0);
    ASSERT_EQ(CParamCurrentSelectedBank::kSearchResult, table->getBankType());
    table->select(0);
    ASSERT_TRUE(aim("Browser 0/Selected Bank", 0));
    const Texts shown = texts();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ("Originals\tPersonal Libraries/Lib.mid/001 Beta", shown[0]);
    // Choosing it shows the original in the browser.
    chooseText(shown[0]);
    EXPECT_EQ("Personal Libraries/Lib.mid", mDevice->browserBank(0)->getDisplayText(0));
    EXPECT_TRUE(table->isSelected(1));
    EXPECT_EQ(1, table->getSelectedCount());
}

TEST_F(ParameterContextMenuTest, AutomationEntries)
{
    start();
    CParameterInstance* cutoff = mDevice->getParameterInstance("Filter 1/Cutoff", 0);
    ASSERT_TRUE(automation().containsInstance(cutoff));
    ASSERT_TRUE(aim("Filter 1/Cutoff", 0));
    Texts shown = texts();
    ASSERT_GE(shown.size(), 4u);
    // The cutoff already has a slot after start(), so adding is marked -G and removing is open.
    // The slot entries begin at position 3, behind these two and the separator. Their part number
    // counts from 1, so part 0 reads Part #1.
    EXPECT_EQ("-GAdd \"" + cutoff->getDisplayName() + "\" to Automation", shown[0]);
    EXPECT_EQ("Remove from Automation Set", shown[1]);
    EXPECT_EQ("-", shown[2]);
    EXPECT_EQ("Part #1\t" + cutoff->getParameter()->getDisplayName(), shown[3]);

    // A global instance in a slot reads part 0.
    CParameter* global = mDevice->getParameter("Internal System Info/ZNOS Version String");
    ASSERT_NE(global, nullptr);
    ASSERT_FALSE(global->isPerPart());
    automation().assign(0, global->getInstance(0));
    ASSERT_TRUE(aim("Filter 1/Resonance", 5));
    EXPECT_EQ("Part #0\t" + global->getDisplayName(), texts()[3]);

    // Choosing a slot entry moves the parameter there; the one there leaves.
    CParameterInstance* resonance = mDevice->getParameterInstance("Filter 1/Resonance", 5);
    // Noted before the move, because afterwards the instance reports its new slot. The old slot
    // must end up empty: the global instance pushed out of slot 0 is dropped from the set, not
    // swapped into it.
    const int oldSlot = resonance->getAutomationIndex();
    // Value 3 is slot 0's entry, the first one behind the separator.
    mMenu->setValue(0, 3, true);
    EXPECT_EQ(0, resonance->getAutomationIndex());
    EXPECT_FALSE(automation().containsInstance(global->getInstance(0)));
    EXPECT_EQ(nullptr, automation().getInstance(oldSlot));

    // Removing, then none left at all.
    chooseText("Remove from Automation Set");
    EXPECT_FALSE(automation().containsInstance(resonance));
    // With every slot empty there are no slot entries left to list, and the closing -G line stands
    // in their place.
    for (int slot = 0; slot < CVSTAutomation::kSlots; ++slot)
        automation().assign(slot, nullptr);
    ASSERT_TRUE(aim("Filter 1/Resonance", 5));
    EXPECT_EQ(Texts({"Add \"" + resonance->getDisplayName() + "\" to Automation", "-GRemove from Automation Set", "-",
                     "-GNo further automation on this part"}),
              texts());
}

// Automation entries depend on the parameter mapping, so a plain parameter gets no menu without
// it. Section locks do not depend on it.
TEST_F(ParameterContextMenuTest, NoMenuWithMappingOff)
{
    start(false);
    EXPECT_FALSE(aim("Filter 1/Cutoff", 0));
    EXPECT_TRUE(aim("Locks/Osc Lock")) << "the lock entries stay";
}

} // namespace
