// Parameters bound to the repository: its lists as value lists, the
// template-file parameters that run an entry's action, "Current Patch" with
// its revert and history entries, the save action and empty libraries.
#include "plugin/remote/BrowserBank.h"
#include "plugin/remote/tests/RepositoryDeviceFixture.h"

#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/PatchParameters.h"
#include "plugin/remote/RepositoryValueList.h"
#include "plugin/remote/tests/WarnedUser.h"
#include "plugin/repository/FileNode.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/storage/testing/ScopedFileFaults.h"
#include "platform/system/HostClock.h"

#include <cerrno>
#include <cstring>
#include <functional>

namespace {

using namespace RepositoryLists;
using repotest::Bytes;

// A repository of its own over a folder of libraries.
struct RepositoryLists3 : ::testing::Test {
    platform::test::TempRoot root;
    CSharedRepository shared;
    CRepository repository {shared};

    void addLibraries(const std::vector<std::string>& files)
    {
        for (const std::string& file : files)
            ASSERT_TRUE(root.WriteFile("/p/" + file, repotest::LibraryImage({repotest::MakeDump(kLongDumpLength, file)})));
        ASSERT_TRUE(repository.addLocation("Personal Libraries", "file:///p", kForkLibraries));
    }
    // Removes the library node as the file's deletion would.
    void removeLibrary(const std::string& file)
    {
        CFileNode* node = repository.findFileNode("/p/" + file);
        ASSERT_NE(node, nullptr);
        CRepositoryNode* parent = node->getParent();
        node->prepareDestruction();
        parent->removeChild(node);
        delete node;
    }
};

TEST_F(RepositoryLists3, AValueListOfAnEmptyListCountsNothingAndParsesNothing)
{
    CRepositoryValueList values("Load Template File List");
    values.setRepositoryList(&repository, kRemoteSets);
    int index = -1;
    EXPECT_EQ(0, values.getCount());
    EXPECT_FALSE(values.getInstance(3)->parseText("Personal Remote Templates/A.tzr", index));
    EXPECT_FALSE(values.getInstance(0)->parseText("", index));
    EXPECT_EQ("(*error*)", values.getInstance(0)->getText(0));
}

TEST_F(RepositoryLists3, AKeyPathParsesToItsGlobalIndex)
{
    addLibraries({"A.mid", "B.mid"});
    CRepositoryValueList values("REPLIST_LIBRARIES_AND_BANKS");
    values.setRepositoryList(&repository, kBanks);
    const std::vector<std::string> paths = repotest::ListEntryNames(repository, kBanks);
    ASSERT_EQ(2u, paths.size());
    EXPECT_EQ(2, values.getCount());
    int index = -1;
    EXPECT_TRUE(values.getInstance(5)->parseText(paths[1], index));
    EXPECT_EQ(1, index);
    EXPECT_EQ(paths[1], values.getInstance(0)->getText(1));
    EXPECT_FALSE(values.getInstance(0)->parseText("Personal Libraries/C.mid", index));
    // The parts share one instance; it takes no texts of its own.
    EXPECT_EQ(values.getInstance(0), values.getInstance(15));
    values.getInstance(0)->setEntry(0, "mine", 0);
    EXPECT_EQ(paths[0], values.getInstance(0)->getText(0));
}

// The template-file parameter over list 3: its value runs the entry's action.
struct RepositoryParameterTest : RepositoryLists3 {
    CRepositoryValueList values {"Files"};
    std::unique_ptr<CRepositoryParameter> parameter;
    repotest::RecordingListener actions;

    void bind()
    {
        values.setRepositoryList(&repository, kBanks);
        parameter = std::make_unique<CRepositoryParameter>("Load Template File");
        parameter->setValueList(&values);
        parameter->setRepositoryList(&repository, kBanks);
        parameter->subscribe(&repository, kBanks);
        repository.subscribeToList(kBanks, &actions);
        actions.events.clear();
    }
    void TearDown() override
    {
        repository.unsubscribeFromList(kBanks, &actions);
        parameter.reset();
    }
    std::vector<std::string> actionsRun() const
    {
        std::vector<std::string> run;
        for (const std::string& event : actions.events)
            if (event.rfind("act", 0) == 0)
                run.push_back(event);
        return run;
    }
};

TEST_F(RepositoryParameterTest, ASingleEntryRunsNoAction)
{
    addLibraries({"A.mid"});
    bind();
    parameter->setValue(0, 0, true);
    EXPECT_TRUE(actionsRun().empty());
}

TEST_F(RepositoryParameterTest, SettingAnEntryRunsItsAction)
{
    addLibraries({"A.mid", "B.mid"});
    bind();
    parameter->setValue(0, 1, true);
    EXPECT_EQ(std::vector<std::string>({"act " + std::to_string(kActionBank) + " 3 1"}), actionsRun());
}

TEST_F(RepositoryParameterTest, RemovingTheSelectedEntryMovesToThePreviousOne)
{
    addLibraries({"A.mid", "B.mid", "C.mid"});
    bind();
    parameter->setValue(0, 2, false);
    removeLibrary("C.mid");
    EXPECT_EQ(1, parameter->getValue(0));
    EXPECT_EQ(1, parameter->getInstance(0)->getMaximum());
}

TEST_F(RepositoryParameterTest, AValueBelowTheListAsksForNoEntry)
{
    addLibraries({"A.mid", "B.mid", "C.mid"});
    bind();
    parameter->setValue(0, 0, false);
    removeLibrary("A.mid");
    ASSERT_EQ(-1, parameter->getValue(0));
    // Setting it again takes the first entry there is, never entry -1.
    parameter->getInstance(0)->setValue(-1, true);
    for (const std::string& run : actionsRun())
        EXPECT_EQ("act " + std::to_string(kActionBank) + " 3 0", run);
}

// "Current Patch" and its save action on a remote device.
class PatchParametersTest : public RepositoryDeviceTest {
protected:
    static constexpr int kPart = 2;

    void SetUp() override
    {
        writeLibrary("Lib.mid", {"Lib One", "Lib Two"});
        mDevice = makeOwn();
        mDevice->init();
        mDevice->idle();
        mPatch = mDevice->getParameter("Repository Actions/Current Patch");
        ASSERT_NE(mPatch, nullptr);
        mLibraryPatch = IndexOf(*mDevice->repository(), kSinglesLoad, "Personal Libraries/Lib.mid/000 Lib One");
        ASSERT_GE(mLibraryPatch, 0) << testing::PrintToString(repotest::ListEntryNames(*mDevice->repository(), kSinglesLoad));
    }
    // Two dumps of the part from the synthesizer: the first becomes the
    // revert patch.
    void receiveTwoDumps(const char* before, const char* now)
    {
        for (const char* name : {before, now}) {
            Bytes dump = repotest::MakeDump(kLongDumpLength, name, 12, 0, kPart);
            mDevice->fromDeviceQueue()->SendMidiEvent(dump.data(), dump.size(), 0, 0);
            mDevice->processIncomingEvents();
        }
    }
    void pushHistory(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            const Bytes dump = repotest::MakeDump(kLongDumpLength, name, 12, 0, kPart);
            mDevice->pushPatchHistory(kPart, dump.data(), dump.size());
        }
    }
    // The part's patch, as the synthesizer sends it, stored into a slot of
    // Lib.mid through the save action (which saves).
    void storePart(const char* name, const char* slot)
    {
        const int target = IndexOf(*mDevice->repository(), kSinglesSave, std::string("Personal Libraries/Lib.mid/") + slot);
        ASSERT_GE(target, 0) << slot;
        const Bytes dump = repotest::MakeDump(kLongDumpLength, name, 12, 0, kPart);
        mDevice->fromDeviceQueue()->SendMidiEvent(dump.data(), dump.size(), 0, 0);
        mDevice->processIncomingEvents();
        mDevice->getParameter("Repository Actions/Current Patch Save Action")->setValue(kPart, target, true);
    }
    static filefaults::Hook RefusedRename()
    {
        return [](filefaults::Step step, const std::string&) {
            return step == filefaults::Step::kRename ? filefaults::Fault{EACCES, 0} : filefaults::Fault{};
        };
    }
    std::vector<std::string> texts(int count) const
    {
        std::vector<std::string> out;
        for (int value = 0; value < count; ++value)
            out.push_back(mPatch->getDisplayTextForValue(kPart, value));
        return out;
    }

    std::unique_ptr<CRemoteDevice> mDevice;
    CParameter* mPatch = nullptr;
    int mLibraryPatch = -1;
};

TEST_F(PatchParametersTest, NoHistoryAndNoRevertLeaveNoLeadingEntries)
{
    EXPECT_EQ("Personal Libraries/Lib.mid/000 Lib One", mPatch->getDisplayTextForValue(kPart, mLibraryPatch));
    EXPECT_EQ(mPatch->getMaximum(kPart), mPatch->getValueList(kPart)->getCount() - 1);
}

TEST_F(PatchParametersTest, RevertAndThreeHistoryEntriesComeFirst)
{
    receiveTwoDumps("Before", "Now");
    pushHistory({"Third", "Second", "First"});
    const std::vector<std::string> expected = {"Revert to \"Before    \"", "Recently Used/1 First", "Recently Used/2 Second",
                                               "Recently Used/3 Third", "-",
                                               mPatch->getValueList(kPart)->getText(0)};
    EXPECT_EQ(expected, texts(6));
    EXPECT_EQ(mPatch->getValueList(kPart)->getCount() - 1 + 5, mPatch->getMaximum(kPart));
}

TEST_F(PatchParametersTest, TwoHistoryEntriesWithoutRevertAreNumberedFromZero)
{
    pushHistory({"Older", "Newer"});
    EXPECT_EQ(std::vector<std::string>({"Recently Used/0 Newer", "Recently Used/1 Older", "-"}), texts(3));
}

TEST_F(PatchParametersTest, ChoosingAnEntryLoadsItIntoThePartAndItsHistory)
{
    pushHistory({"Older"});
    mDevice->setParameterValue("TalvoControl Links/Filter Link", kPart, 1, true);
    mLink->midi.clear();
    mPatch->setValue(kPart, mLibraryPatch + 2, true); // one history entry and the separator first
    EXPECT_EQ(0, mDevice->getParameterInstance("TalvoControl Links/Filter Link", kPart)->getListIndex());
    ASSERT_FALSE(mLink->midi.empty());
    const std::vector<unsigned char>& sent = mLink->midi.back();
    ASSERT_EQ(unsigned(kLongDumpLength), sent.size());
    EXPECT_EQ(0, sent[7]);
    EXPECT_EQ(kPart, sent[8]);
    EXPECT_EQ("Lib One", std::string(reinterpret_cast<const char*>(&sent[249]), 7));
    EXPECT_EQ(2, mDevice->getPatchHistoryCount(kPart));
    EXPECT_EQ("Lib One", PatchNameOf(mDevice->getPatchHistoryEntry(kPart, 0, nullptr)));
}

TEST_F(PatchParametersTest, HistoryEntriesAndTheSeparator)
{
    pushHistory({"Older", "Newer"});
    mLink->midi.clear();
    mPatch->setValue(kPart, 1, true);
    ASSERT_EQ(1u, mLink->midi.size()) << "history entry 1 sent";
    EXPECT_EQ("Older", PatchNameOf(mLink->midi[0].data()));
    // The separator only tells the editor.
    mLink->midi.clear();
    mPatch->setValue(kPart, 2, true);
    EXPECT_TRUE(mLink->midi.empty());
}

// The patch chosen from the menu stays the one the menu shows as chosen
// while entries come and go before it: the chosen patch kept in the part's
// history (an entry more before the repository's, and the separator), a
// library inserted before its library or removed again, a dump from the
// synthesizer making the revert entry (before, the value kept its number:
// right after the choice the menu showed the patch two entries before it,
// and every insertion above moved it on).
TEST_F(PatchParametersTest, TheChosenPatchStaysChosenWhileEntriesComeAndGoBeforeIt)
{
    const std::string chosen = "Personal Libraries/Lib.mid/001 Lib Two";
    const int entry = IndexOf(*mDevice->repository(), kSinglesLoad, chosen);
    ASSERT_GE(entry, 0);
    mPatch->setValue(kPart, entry, true);
    EXPECT_EQ(chosen, mPatch->getDisplayText(kPart)) << "the choice kept in the history";
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"a library inserted before it", [&] { addLibrary(*mDevice, "Aaa.mid"); }},
        {"a library inserted after it", [&] { addLibrary(*mDevice, "Zzz.mid"); }},
        {"the library before it removed", [&] { removeLibrary(*mDevice, "Aaa.mid"); }},
        {"the revert entry made", [&] { receiveTwoDumps("Before", "Now"); }},
        {"patches kept in the history", [&] { pushHistory({"Third", "Second"}); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(chosen, mPatch->getDisplayText(kPart));
    }
}

// A host reaches every entry of the menu through its slot: the leading
// entries (revert, history, separator) and the repository's up to the last
// (before, the normalised range was the repository's alone: the last
// entries, as many as lead, were out of reach, and a value read back named
// another).
TEST_F(PatchParametersTest, EveryEntryIsWithinTheHostsReach)
{
    receiveTwoDumps("Before", "Now");
    pushHistory({"Third", "Second", "First"});
    CParameterInstance* instance = mDevice->getParameterInstance("Repository Actions/Current Patch", kPart);
    ASSERT_NE(nullptr, instance);
    const int last = instance->getMaximum();
    EXPECT_EQ(mPatch->getValueList(kPart)->getCount() - 1 + 5, last);
    EXPECT_EQ(last, instance->normalizedToValue(1.0f));
    for (const int value : {0, 4, 5, last - 1, last})
        EXPECT_EQ(value, instance->normalizedToValue(instance->valueToNormalized(value))) << value;
}

TEST_F(PatchParametersTest, SavingStoresThePartIntoALibraryFile)
{
    const int target = IndexOf(*mDevice->repository(), kSinglesSave, "Personal Libraries/Lib.mid/002 ");
    ASSERT_GE(target, 0) << testing::PrintToString(repotest::ListEntryNames(*mDevice->repository(), kSinglesSave));
    const Bytes dump = repotest::MakeDump(kLongDumpLength, "Stored", 12, 0, kPart);
    mDevice->fromDeviceQueue()->SendMidiEvent(dump.data(), dump.size(), 0, 0);
    mDevice->processIncomingEvents();
    mDevice->getParameter("Repository Actions/Current Patch Save Action")->setValue(kPart, target, true);
    EXPECT_NE(mRoot.ReadFile(LibraryFolder() + "/Lib.mid").find("Stored"), std::string::npos);
}

TEST_F(PatchParametersTest, EmptyLibrariesAreCreatedWithTheirEnding)
{
    auto* save = dynamic_cast<CParamCurrentPatchSaveAction*>(
        mDevice->getParameter("Repository Actions/Current Patch Save Action"));
    ASSERT_NE(save, nullptr);
    const std::string folder = LibraryFolder() + "/";
    struct Case {
        std::string asked, written;
    } cases[] = {{"New.midi", "New.mid"}, {"Plain", "Plain.mid"}, {"Kept.mid", "Kept.mid"}};
    for (const Case& c : cases) {
        EXPECT_TRUE(save->createEmptyLibrary(folder + c.asked)) << c.asked;
        EXPECT_EQ(26u, mRoot.ReadFile(folder + c.written).size()) << c.asked;
        EXPECT_NE(mDevice->repository()->findFileNode(folder + c.written), nullptr) << c.asked;
    }
    // Over an existing library: a new, empty node in its place.
    CFileNode* before = mDevice->repository()->findFileNode(folder + "Lib.mid");
    ASSERT_NE(before, nullptr);
    EXPECT_TRUE(save->createEmptyLibrary(folder + "Lib.mid"));
    EXPECT_EQ(26u, mRoot.ReadFile(folder + "Lib.mid").size());
    EXPECT_EQ(-1, IndexOf(*mDevice->repository(), kSinglesLoad, "Personal Libraries/Lib.mid/000 Lib One"));
    EXPECT_FALSE(save->createEmptyLibrary("/No Such Folder/x.mid"));
}

// The browser shows a library that is then replaced by an empty one: its
// table shows the new, empty library and acts on it, never on the
// destroyed node.
TEST_F(PatchParametersTest, ABrowsedLibraryReplacedByAnEmptyOneIsShownEmpty)
{
    auto* save = dynamic_cast<CParamCurrentPatchSaveAction*>(
        mDevice->getParameter("Repository Actions/Current Patch Save Action"));
    auto* bank = mDevice->getParameter("Browser 0/Selected Bank");
    auto* table = dynamic_cast<CParamCurrentSelectedBank*>(mDevice->getParameter("Browser 0/Current Bank Table"));
    ASSERT_NE(save, nullptr);
    ASSERT_NE(bank, nullptr);
    ASSERT_NE(table, nullptr);
    const int library = IndexOf(*mDevice->repository(), kBanks, "Personal Libraries/Lib.mid");
    ASSERT_GE(library, 0);
    bank->setListIndex(0, library, true);
    ASSERT_EQ(table->getSliceSize(), 128);
    ASSERT_TRUE(table->isEntryInitialized(0));
    ASSERT_EQ(table->getDisplayTextForValue(0, 0), "Lib One");

    EXPECT_TRUE(save->createEmptyLibrary(LibraryFolder() + "/Lib.mid"));
    EXPECT_EQ(table->getSliceSize(), 128);
    EXPECT_FALSE(table->isEntryInitialized(0));
    EXPECT_EQ(table->getDisplayTextForValue(0, 0), "");
    table->execute(static_cast<kTriggerActionsEnum>(CParamCurrentSelectedBank::kSortBank), 0, 0, nullptr);
    table->execute(static_cast<kTriggerActionsEnum>(CParamCurrentSelectedBank::kUndo), 0, 0, nullptr);
    EXPECT_EQ(26u, mRoot.ReadFile(LibraryFolder() + "/Lib.mid").size());
}

// A name the save dialog did not confirm (the ending added or cut, or one
// that is another library's on the case-blind volume) is never written
// over.
TEST_F(PatchParametersTest, ANameTheDialogDidNotConfirmNeverReplacesALibrary)
{
    auto* save = dynamic_cast<CParamCurrentPatchSaveAction*>(
        mDevice->getParameter("Repository Actions/Current Patch Save Action"));
    ASSERT_NE(save, nullptr);
    writeLibrary("Mine.mid", {"Keep"});
    const std::string folder = LibraryFolder() + "/";
    const std::string before = mRoot.ReadFile(folder + "Mine.mid");
    for (const char* asked : {"Mine", "Mine.midi", "mine"}) {
        EXPECT_FALSE(save->createEmptyLibrary(folder + asked)) << asked;
        EXPECT_EQ(mRoot.ReadFile(folder + "Mine.mid"), before) << asked;
    }
    EXPECT_TRUE(mRoot.ReadFile(folder + "mine.mid").empty());
}

// A save that fails is told once, kept, and written by the save the
// instance makes as it closes.
TEST_F(PatchParametersTest, AFailedSaveIsToldOnceAndWrittenAsTheInstanceCloses)
{
    WarnedUser user;
    mDevice->setUser(&user);
    {
        storagetest::ScopedFileFaults refused(RefusedRename());
        storePart("First", "002 ");
        storePart("Second", "003 ");
    }
    ASSERT_EQ(user.warnings.size(), 1u);
    EXPECT_NE(user.warnings[0].find("could not be saved"), std::string::npos) << user.warnings[0];
    EXPECT_EQ(mRoot.ReadFile(LibraryFolder() + "/Lib.mid").find("First"), std::string::npos);
    mDevice.reset();
    const std::string saved = mRoot.ReadFile(LibraryFolder() + "/Lib.mid");
    EXPECT_NE(saved.find("First"), std::string::npos);
    EXPECT_NE(saved.find("Second"), std::string::npos);
}

// A save that failed is tried again by the idle step once its wait is over,
// with no synthesizer connected and nothing stored meanwhile; the user is
// told once.
TEST_F(PatchParametersTest, AFailedSaveIsTriedAgainByTheIdleStepWithoutASynthesizer)
{
    platform::clock::ScopedVirtual clock;
    WarnedUser user;
    mDevice->setUser(&user);
    {
        storagetest::ScopedFileFaults refused(RefusedRename());
        storePart("First", "002 ");
        platform::clock::Advance(10 * platform::clock::kNsPerSec);
        mDevice->idle(); // tried again, refused again
    }
    ASSERT_FALSE(mDevice->isHardwareConnected());
    const std::string library = LibraryFolder() + "/Lib.mid";
    platform::clock::Advance(9 * platform::clock::kNsPerSec);
    mDevice->idle();
    EXPECT_EQ(mRoot.ReadFile(library).find("First"), std::string::npos) << "tried again before its wait was over";
    platform::clock::Advance(platform::clock::kNsPerSec);
    mDevice->idle();
    EXPECT_NE(mRoot.ReadFile(library).find("First"), std::string::npos);
    EXPECT_EQ(user.warnings.size(), 1u);
}

} // namespace
