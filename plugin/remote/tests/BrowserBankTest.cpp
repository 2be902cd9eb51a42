// The patch browser's parameters: the selected bank following the
// libraries-and-banks list, the bank table's rows, choice, undo, change
// brackets, selection operations and actions, and the browser's start value.
#include "plugin/remote/tests/RepositoryDeviceFixture.h"

#include "plugin/editor/KPreferenceObject.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/PatchParameters.h"
#include "plugin/repository/FileNode.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/repository/SinglePatchNode.h"

namespace {

using namespace RepositoryLists;
using repotest::Bytes;

// Counts the updates the editor would hear.
struct UpdateCounter : CNotificationListener {
    void CatchUpdate(CParameter*, int) override { ++updates; }
    int updates = 0;
};

// Runs the browser parameters of a real device on library files in a test folder. A test calls
// start() first, unless it has to prepare the device itself.
class BrowserBankTest : public RepositoryDeviceTest {
protected:
    // The default names are unsorted and of mixed case, with an empty row 3 between filled ones,
    // so that sorting, deleting and empty-row checks each have something to show.
    void start(const std::vector<std::string>& names = {"b", "C", "a", "", "d"})
    {
        writeLibrary("Lib.mid", names);
        mDevice = makeOwn();
        mDevice->init();
        mDevice->idle();
        mBank = mDevice->browserBank(0);
        mTable = mDevice->browserTable(0);
        // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
        ASSERT_NE(mTable, nullptr);
        choose("Personal Libraries/Lib.mid");
    }
    void choose(const std::string& keyPath)
    {
        // The bank is chosen by its text, not its index. Reading the text back catches a path that
        // matched no entry.
        mBank->setValueFromString(0, keyPath, true);
        ASSERT_EQ(keyPath, mBank->getDisplayText(0));
    }
    std::string row(int n) const { return mTable->getDisplayTextForValue(0, n); }
    std::vector<std::string> rows(int count) const
    {
        std::vector<std::string> out;
        for (int n = 0; n < count; ++n)
            out.push_back(row(n));
        return out;
    }

    std::unique_ptr<CRemoteDevice> mDevice;
    // This pointer and mTable come from mDevice and are null until start() has run.
    CParamCurrentBank* mBank = nullptr;
    CParamCurrentSelectedBank* mTable = nullptr;
};

TEST_F(BrowserBankTest, TheSelectedBankKeepsNamingItsEntryWhenTheListChanges)
{
    start();
    choose("Personal Libraries/My Patches.mid");
    // With k as this index, A.mid sorts to the front and makes it k+1, and Ma.mid lands directly
    // before My Patches.mid and makes it k+2. Z.mid sorts behind and changes nothing.
    const int chosen = mBank->getValue(0);
    // Before it (also at its very place) the value moves up; after it, not.
    for (const char* file : {"A.mid", "Ma.mid"}) {
        // Read anew on each pass, because the file added before has already moved the value.
        const int before = mBank->getValue(0);
        addLibrary(*mDevice, file);
        EXPECT_EQ(before + 1, mBank->getValue(0)) << file;
        EXPECT_EQ("Personal Libraries/My Patches.mid", mBank->getDisplayText(0)) << file;
    }
    addLibrary(*mDevice, "Z.mid");
    EXPECT_EQ(chosen + 2, mBank->getValue(0));
    // Removing the chosen entry itself: the value names the one that followed.
    removeLibrary(*mDevice, "My Patches.mid");
    EXPECT_EQ(chosen + 2, mBank->getValue(0));
    EXPECT_EQ("Personal Libraries/Z.mid", mBank->getDisplayText(0));
}

// The bank table's edits land in the chosen library after an entry before
// it came or went (the list's indexes moved under the table).
TEST_F(BrowserBankTest, TheTableEditsTheChosenBankWhenTheListChanges)
{
    start();
    const std::string lib = LibraryFolder() + "/Lib.mid";
    // Each step renames a different row to a different name, so a name found on disk can only come
    // from its own step. Adding A.mid pushes Lib.mid one index down, and removing it brings
    // Lib.mid back up.
    struct Step {
        const char* file;
        bool add;
        int program;
        const char* name;
    } steps[] = {{"A.mid", true, 0, "renamed0"}, {"A.mid", false, 1, "renamed1"}};
    for (const Step& s : steps) {
        if (s.add)
            addLibrary(*mDevice, s.file);
        else
            removeLibrary(*mDevice, s.file);
        ASSERT_EQ("Personal Libraries/Lib.mid", mBank->getDisplayText(0)) << s.file;
        EXPECT_FALSE(mTable->isEntryInitialized(3)) << s.file << ": Lib.mid's row 3 is empty";
        EXPECT_TRUE(mTable->isEntryInitialized(4)) << s.file;
        // A result of 1 means this is the outermost bracket, so the closeChange() below writes the
        // library and the file can be searched.
        EXPECT_EQ(1, mTable->openChange());
        mTable->renamePatch(s.program, s.name);
        mTable->closeChange();
        EXPECT_NE(std::string::npos, mRoot.ReadFile(lib).find(s.name)) << s.file;
        for (const char* other : {"A.mid", "My Patches.mid"})
            EXPECT_EQ(std::string::npos, mRoot.ReadFile(LibraryFolder() + "/" + other).find(s.name)) << other;
        choose("Personal Libraries/Lib.mid"); // chosen anew: the next step starts from the list as it is
    }
    // The chosen library itself gone: the table's edits are refused, not
    // made in the library that took its place.
    addLibrary(*mDevice, "Lz.mid");
    // Lz.mid sorts directly after Lib.mid and so takes over its index once Lib.mid is removed.
    const std::string next = LibraryFolder() + "/Lz.mid";
    removeLibrary(*mDevice, "Lib.mid");
    EXPECT_FALSE(mTable->isEntryInitialized(0));
    // The bracket opens even though the chosen library is gone, and it still has to be closed.
    EXPECT_EQ(1, mTable->openChange());
    mTable->renamePatch(0, "renamed2");
    mTable->closeChange();
    EXPECT_EQ(std::string::npos, mRoot.ReadFile(next).find("renamed2"));
}

TEST_F(BrowserBankTest, TheTableShowsTheChosenBank)
{
    start();
    EXPECT_EQ(std::vector<std::string>({"b", "C", "a", "", "d"}), rows(5));
    EXPECT_TRUE(mTable->isLibraryBank());
    EXPECT_TRUE(mTable->acceptsData());
    EXPECT_FALSE(mTable->isEntryInitialized(3));
}

TEST_F(BrowserBankTest, ChoosingARowLoadsItIntoThePanelPart)
{
    start();
    const int part = 3;
    mDevice->getParameter("Multi Parameters/Panel Part")->setListIndex(0, part, false);
    // Set to 1 beforehand, so that the 0 expected after the load shows that the patch replaced the
    // part's value.
    mDevice->setParameterValue("TalvoControl Links/LFO2 Mod Link", part, 1, true);
    // Drops what the setup sent, so that the last message left is the one caused by choosing the
    // row.
    mLink->midi.clear();
    // The value is the row: 2 is the patch named a. The instance is 0; the target part comes from
    // Panel Part.
    mTable->setValue(0, 2, true);
    EXPECT_EQ(0, mDevice->getParameterInstance("TalvoControl Links/LFO2 Mod Link", part)->getListIndex());
    ASSERT_FALSE(mLink->midi.empty());
    const std::vector<unsigned char>& sent = mLink->midi.back();
    EXPECT_EQ(0, sent[7]);
    EXPECT_EQ(part, sent[8]);
    EXPECT_EQ("a", PatchNameOf(sent.data()));
    // Loading also enters the patch in the history of the part it went to.
    ASSERT_EQ(1, mDevice->getPatchHistoryCount(part));
    EXPECT_EQ("a", PatchNameOf(mDevice->getPatchHistoryEntry(part, 0, nullptr)));
}

TEST_F(BrowserBankTest, UndoSetToOneUndoesTheBankChanges)
{
    start();
    mTable->renamePatch(0, "renamed");
    // The new name reads back filled with spaces to ten characters, unlike the names the library
    // was written with.
    ASSERT_EQ("renamed   ", row(0));
    CParameter* undo = mDevice->getParameter("Repository Actions/Undo");
    undo->setValue(0, 1, true);
    EXPECT_EQ("b", row(0));
    // The parameter falls back to 0 by itself, so setting it to 1 works as a trigger rather than a
    // lasting state.
    EXPECT_EQ(0, undo->getValue(0));
}

TEST_F(BrowserBankTest, SortingTheSelection)
{
    start();
    // No selection: nothing changes.
    mTable->execute(static_cast<kTriggerActionsEnum>(CParamCurrentSelectedBank::kSortSelection), 0, 0, nullptr);
    EXPECT_EQ(std::vector<std::string>({"b", "C", "a", "", "d"}), rows(5));
    // Rows 0-3 selected: the initialised ones sort case-insensitively, the
    // empty row and the unselected one keep their places.
    for (int n : {0, 1, 2, 3})
        mTable->select(n);
    // The action numbers belong to the table's own enum, hence the cast to the type execute()
    // takes.
    mTable->execute(static_cast<kTriggerActionsEnum>(CParamCurrentSelectedBank::kSortSelection), 0, 0, nullptr);
    // b, C, a become a, b, C in rows 0 to 2. A plain byte comparison would put C first.
    EXPECT_EQ(std::vector<std::string>({"a", "b", "C", "", "d"}), rows(5));
    EXPECT_NE(mRoot.ReadFile(LibraryFolder() + "/Lib.mid").find('a'), std::string::npos);
}

TEST_F(BrowserBankTest, DeletingTheSelection)
{
    start();
    mTable->select(1);
    mTable->select(4);
    mTable->execute(static_cast<kTriggerActionsEnum>(CParamCurrentSelectedBank::kDeleteSelection), 0, 0, nullptr);
    EXPECT_FALSE(mTable->isEntryInitialized(1));
    EXPECT_FALSE(mTable->isEntryInitialized(4));
    EXPECT_TRUE(mTable->isEntryInitialized(0));
    // Deleting also clears the selection, so a second delete would not hit the same rows.
    EXPECT_EQ(0, mTable->getSelectedCount());
    // Action 7 brings them back.
    mTable->execute(static_cast<kTriggerActionsEnum>(CParamCurrentSelectedBank::kUndo), 0, 0, nullptr);
    // One undo restores both rows: deleting a selection counts as a single change.
    EXPECT_TRUE(mTable->isEntryInitialized(1));
    EXPECT_TRUE(mTable->isEntryInitialized(4));
}

TEST_F(BrowserBankTest, SortingTheWholeBank)
{
    start();
    mTable->execute(static_cast<kTriggerActionsEnum>(CParamCurrentSelectedBank::kSortBank), 0, 0, nullptr);
    // Here the empty row does not keep its place as it does when sorting a selection: d moves from
    // row 4 to row 3.
    EXPECT_EQ(std::vector<std::string>({"a", "b", "C", "d"}), rows(4));
}

TEST_F(BrowserBankTest, OnlyTheOutermostBracketSavesRefreshesAndCasts)
{
    start();
    UpdateCounter editor;
    mTable->addListener(&editor);
    EXPECT_EQ(1, mTable->openChange());
    EXPECT_EQ(2, mTable->openChange());
    mTable->renamePatch(0, "inner");
    mTable->closeChange();
    // The inner close may or may not have sent updates; the test only asks that the outer close
    // sends more.
    const int inner = editor.updates;
    EXPECT_EQ(std::string::npos, mRoot.ReadFile(LibraryFolder() + "/Lib.mid").find("inner")) << "not saved yet";
    mTable->closeChange();
    EXPECT_EQ(0, mTable->getChangeDepth());
    EXPECT_NE(std::string::npos, mRoot.ReadFile(LibraryFolder() + "/Lib.mid").find("inner"));
    EXPECT_GT(editor.updates, inner);
    // The listener is a local object and the table outlives it, so it has to be taken off before
    // the test returns.
    mTable->removeListener(&editor);
}

TEST_F(BrowserBankTest, AStoredBrowserPathSelectsItsBankAtSetUp)
{
    // start() is not used here, because the preferences have to be in place before init().
    writeLibrary("Lib.mid", {"x"});
    struct Case {
        const char* stored;
        // A null pointer stands for a stored path that names no library, where the browser stays
        // on entry 0.
        const char* shown;
    } cases[] = {{"Personal Libraries/Lib.mid", "Personal Libraries/Lib.mid"},
                 {"Personal Libraries/Gone.mid", nullptr}};
    for (const Case& c : cases) {
        // Declared before the device, which is given its address, so that it is destroyed after
        // it.
        KPreferenceObject preferences("com.talvo.control.browsertest");
        preferences.addStringProperty("BrowserBank0Path", c.stored);
        auto device = makeOwn();
        device->setPreferences(&preferences);
        device->init();
        if (c.shown)
            EXPECT_EQ(c.shown, device->browserBank(0)->getDisplayText(0));
        else
            EXPECT_EQ(0, device->browserBank(0)->getValue(0)) << "entry 0 kept";
        // The second browser has no stored path in either case and starts on entry 1, whatever
        // happens to the first.
        EXPECT_EQ(1, device->browserBank(1)->getValue(0));
    }
}

} // namespace
