// The remote device's set-up of its own parameters, lists and conditions on
// every model, the search that takes browser 0 to the results and back, and
// the list actions on remote set files.
#include "plugin/remote/tests/RepositoryDeviceFixture.h"

#include "plugin/model/Condition.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/model/ValueList.h"
#include "plugin/remote/RemoteSets.h"
#include "plugin/repository/RemoteSetFile.h"
#include "plugin/repository/RepositoryLists.h"

namespace {

using namespace RepositoryLists;
using Bytes = std::vector<unsigned char>;

// Checks what init() sets up on a device from makeOwn(), then runs searches, a rescan, loads and
// saves against files below mRoot. The set-up test runs once per model and only looks at the
// objects and their connections. The other tests share a fixture whose start() writes a library,
// brings the device up and clears the link's record. Files the repository must know from the
// beginning are therefore written before start(). After that the tests act by setting parameters
// or executing an action, and read the result from the browsers, the sent messages, the template
// records or the written files.
class RemoteDeviceSetUpTest : public RepositoryDeviceTest, public ::testing::WithParamInterface<int> {};

TEST_P(RemoteDeviceSetUpTest, InitCreatesAndWiresThePlugInsOwnObjects)
{
    auto device = makeOwn(GetParam());
    device->init();
    // A missing path is named here and the loop goes on, so one run reports them all. Several of
    // these parameters are used further down without another check.
    for (const char* path :
         {"Repository Actions/Current Patch", "Repository Actions/Current Patch Save Action", "Repository Actions/Undo",
          "Browser 0/Selected Bank", "Browser 0/Current Bank Table", "Browser 1/Selected Bank",
          "Browser 1/Current Bank Table", "Softknobs/Softknob 1", "Softknobs/Softknob 2", "Softknobs/Softknob 3",
          "TalvoControl/Context Menu", "Remote Templates/Selected Template", "Remote Templates/Template Name",
          "Remote Templates/Selected Knob", "Remote Templates/Knob Name", "Remote Templates/Knob Behaviour",
          "Remote Templates/MIDI String", "Remote Templates/MIDI Channel Behaviour",
          "Remote Templates/MIDI String Info", "Remote Templates/Knob Template",
          "Repository Actions/Load Template File", "Repository Actions/Save Template File",
          "Repository Actions/Search", "Repository Actions/Category Filter", "TalvoControl/MIDI Indicator",
          "TalvoControl/Global Section Lock Indicator"})
        EXPECT_NE(device->getParameter(path), nullptr) << path;
    for (const char* name :
         {"REPLIST_LIBRARIES_AND_BANKS", "REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS", "REPLIST_SINGLES_LOAD",
          "REPLIST_SINGLES_SAVE", "Load Template File List", "Save Template File List", "Context Menu List",
          "Selectable Remote Templates", "Knob Template List", "Val MIDI Channel Behaviour"})
        EXPECT_NE(device->definitions().findValueList(name), nullptr) << name;
    for (const char* name : {"TalvoControl/Softknob1 Enabled", "TalvoControl/Softknob2 Enabled",
                             "TalvoControl/Softknob3 Enabled", "TalvoControl/Browser/Category Filter Selected",
                             "TalvoControl/Browser/Category Filter Not Selected"})
        EXPECT_NE(device->definitions().findCondition(name), nullptr) << name;

    // The lists behind the parameters.
    auto listOf = [&](const char* path) { return device->getParameter(path)->getValueList(0); };
    // Both helpers ask for index 0, so the comparisons below set the list the definitions hold
    // under a name against the one the parameter really uses.
    auto named = [&](const char* name) { return device->definitions().findValueList(name)->getInstance(0); };
    EXPECT_EQ(named("REPLIST_SINGLES_LOAD"), listOf("Repository Actions/Current Patch"));
    EXPECT_EQ(named("REPLIST_SINGLES_SAVE"), listOf("Repository Actions/Current Patch Save Action"));
    EXPECT_EQ(named("REPLIST_LIBRARIES_AND_BANKS"), listOf("Browser 1/Selected Bank"));
    EXPECT_EQ(named("Load Template File List"), listOf("Repository Actions/Load Template File"));
    EXPECT_EQ(named("Save Template File List"), listOf("Repository Actions/Save Template File"));
    EXPECT_EQ(named("Context Menu List"), listOf("TalvoControl/Context Menu"));
    EXPECT_EQ(named("Val Name Category Filter"), listOf("Repository Actions/Category Filter"));
    // The list is optional in a model's definitions. Without this check named() would call
    // getInstance() on a null pointer.
    if (device->definitions().findValueList("Val Remote Template Knob Behaviours")) {
        EXPECT_EQ(named("Val Remote Template Knob Behaviours"), listOf("Remote Templates/Knob Behaviour"));
    }
    EXPECT_EQ("*.--", device->browserTable(0)->getShortName());
    EXPECT_EQ("*.--", device->browserBank(1)->getDisplayName());
    EXPECT_EQ("*Loaded Patch", device->getParameter("Repository Actions/Current Patch")->getDisplayName());
    EXPECT_EQ("*Last Saved Patch",
              device->getParameter("Repository Actions/Current Patch Save Action")->getDisplayName());

    // The definition parameters the plug-in reacts to.
    auto* listener = static_cast<CNotificationListener*>(device.get());
    // The device itself must be registered as the listener, which is why it was cast to its
    // CNotificationListener base above.
    for (const char* path : {"Repository Actions/Search", "Repository Actions/Category Filter",
                             "TalvoControl/Direct Monitoring", "TalvoControl/Help Menu",
                             "Global Soft Knob Configuration/Value Softknob0",
                             "Global Soft Knob Configuration/Value Softknob1",
                             "Global Soft Knob Configuration/Value Softknob2"})
        EXPECT_TRUE(device->getParameter(path)->hasListener(listener)) << path;
    // ASSERT ends the test before a null selector is used in the next line.
    for (int n : {2, 3}) {
        ASSERT_NE(device->getOutputSelector(n), nullptr) << n;
        EXPECT_TRUE(device->getOutputSelector(n)->hasListener(listener)) << n;
    }
    // Two sides of the same wiring: table 0 listens to bank 0, and table 1 already holds bank 1 as
    // its current bank.
    EXPECT_TRUE(device->browserBank(0)->hasListener(device->browserTable(0)));
    EXPECT_EQ(device->browserBank(1), device->browserTable(1)->getCurrentBank());
    EXPECT_GE(device->browserTable(0)->getWatchReference(), 0);
}

// Each number goes to makeOwn() as it stands. A further model is covered only once its number is
// added here.
INSTANTIATE_TEST_SUITE_P(Models, RemoteDeviceSetUpTest, ::testing::Values(0, 1, 2));

// The device is not made in the fixture's set-up but in start(), because some tests have to put
// set files in place before init() runs.
class RemoteDeviceRepositoryTest : public RepositoryDeviceTest {
protected:
    // The order matters: the library must exist before init() and idle(), and the record is
    // cleared after both so that later counts start from zero.
    void start()
    {
        writeLibrary("Lib.mid", {"Alpha", "Beta"});
        mDevice = makeOwn();
        mDevice->init();
        mDevice->idle();
        mLink->midi.clear();
    }
    static std::string TemplateFolder()
    {
        return expandSpecialFolders(RepositoryFolders::kPersonalRemoteTemplates);
    }
    // Packs the records into a set file image with CRemoteSetFile, in the order given. A failed
    // ASSERT leaves only this helper, and the calling test carries on.
    void writeSetFile(const std::string& file, const std::vector<Bytes>& records)
    {
        CMidiMemoryQueue set;
        for (const Bytes& record : records)
            set.SendMidiEvent(record.data(), record.size(), 0, 2);
        const std::vector<uint8_t> image = CRemoteSetFile::WriteImage(set);
        ASSERT_TRUE(mRoot.WriteFile(TemplateFolder() + "/" + file, std::string(image.begin(), image.end())));
    }
    // Gives the position of a key path in a repository list, which the tests then set as a
    // parameter value. A missing entry is reported together with the names the list does hold, but
    // -1 is still returned. It needs start() to have run, since it reads mDevice.
    int entry(int list, const std::string& keyPath)
    {
        const int index = IndexOf(*mDevice->repository(), list, keyPath);
        EXPECT_GE(index, 0) << keyPath << " in "
                            << testing::PrintToString(repotest::ListEntryNames(*mDevice->repository(), list));
        return index;
    }

    // Empty until start() has run.
    std::unique_ptr<CRemoteDevice> mDevice;
};

TEST_F(RemoteDeviceRepositoryTest, SearchAndCategoryTakeBrowserZeroToTheResultsAndBack)
{
    start();
    CParamCurrentBank* browser = mDevice->browserBank(0);
    browser->setValueFromString(0, "Personal Libraries/Lib.mid", true);
    // Kept to show that leaving the results restores the very same list value, not just a bank
    // with the same text.
    const int chosen = browser->getValue(0);
    CParameter* search = mDevice->getParameter("Repository Actions/Search");
    CParameter* category = mDevice->getParameter("Repository Actions/Category Filter");
    // The steps build on each other. The second search begins while results are already shown, so
    // the bank to return to must still be Lib.mid and not the results of "Alpha". Emptying the
    // search text leads back, and so does setting the category from 1 to 0.
    struct Step {
        std::function<void()> act;
        bool results;
    } steps[] = {
        {[&] { search->setValueFromString(0, "Alpha", true); }, true},
        {[&] { search->setValueFromString(0, "Beta", true); }, true},
        {[&] { search->setValueFromString(0, "", true); }, false},
        {[&] { category->setValue(0, 1, true); }, true},
        {[&] { category->setValue(0, 0, true); }, false},
    };
    for (const Step& step : steps) {
        step.act();
        if (step.results) {
            // A position of 0 means the text begins with this prefix; what follows it is left
            // open.
            EXPECT_EQ(0u, browser->getDisplayText(0).find("Search Results/"));
            EXPECT_EQ(CParamCurrentSelectedBank::kSearchResult, mDevice->browserTable(0)->getBankType());
        } else {
            EXPECT_EQ(chosen, browser->getValue(0));
            EXPECT_EQ("Personal Libraries/Lib.mid", browser->getDisplayText(0));
        }
    }
}

TEST_F(RemoteDeviceRepositoryTest, RefreshingTheFileLocationsFindsNewLibraries)
{
    start();
    writeLibrary("Later.mid", {"Late"});
    // The file was written after start(), so the repository does not list it yet. This makes the
    // later find the work of the action.
    ASSERT_EQ(-1, IndexOf(*mDevice->repository(), kBanks, "Personal Libraries/Later.mid"));
    mDevice->execute(static_cast<kTriggerActionsEnum>(19), 0, 0, nullptr);
    EXPECT_GE(IndexOf(*mDevice->repository(), kBanks, "Personal Libraries/Later.mid"), 0);
    EXPECT_TRUE(mDevice->browserBank(0)->isEnabled(0)) << "enabled again afterwards";
    EXPECT_TRUE(mDevice->browserTable(1)->isEnabled(0));
}

TEST_F(RemoteDeviceRepositoryTest, LoadingARemoteSetFileFillsTheShownTemplate)
{
    // All records are made for template 0, though template 5 will be shown. Two of them use number
    // 0x20, so the load must keep the file's order: "Old Header" comes last and has to replace
    // "From File".
    writeSetFile("Set.tzr", {TemplateRecord(0, 0x20, "From File", 28), TemplateRecord(0, 3, "Knob Three", 65),
                             TemplateRecord(0, 0x20, "Old Header", 27)});
    writeSetFile("Other.tzr", {TemplateRecord(0, 0x20, "Other", 28)}); // a single entry would run nothing
    start();
    CRemoteSets* sets = mDevice->remoteSets();
    sets->setValue(0, 5, true);
    // Choosing template 5 can send records of its own. They must not count among the three
    // expected from the file.
    mLink->midi.clear();
    const int file = entry(kRemoteSets, "Personal Remote Templates/Set.tzr");
    mDevice->getParameter("Repository Actions/Load Template File")->setValue(0, file, true);
    ASSERT_EQ(3u, mLink->midi.size());
    for (const Bytes& sent : mLink->midi)
        EXPECT_EQ(5, sent[7]) << "byte 7 names the shown template";
    // Pending events are processed before the model's records are read.
    mDevice->processIncomingEvents();
    // The name starts at byte 9 of a record, and both expected names are 10 characters long.
    EXPECT_EQ("Knob Three", std::string(reinterpret_cast<const char*>(sets->getRecord(5, 3) + 9), 10));
    EXPECT_EQ("Old Header", std::string(reinterpret_cast<const char*>(sets->getRecord(5, 32) + 9), 10));
}

TEST_F(RemoteDeviceRepositoryTest, SavingIntoARemoteSetFileAndAsANewOne)
{
    // The file starts with a single record, so the 33 found later show that its content was
    // replaced and not merely renamed.
    writeSetFile("Set.tzr", {TemplateRecord(0, 0x20, "Before", 28)});
    start();
    CRemoteSets* sets = mDevice->remoteSets();
    sets->setValue(0, 7, true);
    // The name has to be set before either save: it is expected inside the first file and as the
    // file name of the second.
    mDevice->getParameter("Remote Templates/Template Name")->setValueFromString(0, "Seventh", true);
    CParameter* save = mDevice->getParameter("Repository Actions/Save Template File");

    // The index comes from kRemoteSetTargets, the list that also offers saving as a new file.
    // Loading looks its entry up in kRemoteSets.
    save->setValue(0, entry(kRemoteSetTargets, "Personal Remote Templates/Set.tzr"), true);
    // The changed set is flushed to disk before the file is read back.
    EXPECT_TRUE(mDevice->repository()->SaveUnsavedPatches());
    const std::string written = mRoot.ReadFile(TemplateFolder() + "/Set.tzr");
    CMidiMemoryQueue set;
    ASSERT_TRUE(CRemoteSetFile::ReadImage(reinterpret_cast<const uint8_t*>(written.data()), written.size(), set));
    ASSERT_EQ(33, set.size());
    // Item 0 carries the template's name, so the header record is written first.
    EXPECT_EQ("Seventh", std::string(reinterpret_cast<const char*>(set.getItem(0) + 9), 7));

    // The space before "Save" belongs to the key, and the lookup fails without it.
    const int asNew = entry(kRemoteSetTargets, "Personal Remote Templates/ Save as new Template..");
    save->setValue(0, asNew, true);
    // Both files hold template 7, so their sizes must agree. Had no file been made under the
    // template's name, the size would differ.
    EXPECT_EQ(size_t(written.size()), mRoot.ReadFile(TemplateFolder() + "/Seventh.tzr").size());
}

} // namespace
