// The device chooser: row status and family tables, the rows and info box
// from the registry's records, the return to the chooser, the user-bank
// flags.
#include "controlcenter/app/ControlCenterApp.h"
#include "controlcenter/app/DeviceChooser.h"
#include "controlcenter/app/DeviceManager.h"
#include "controlcenter/app/MessageWindows.h"
#include "controlcenter/app/tests/BootedApp.h"
#include "controlcenter/engine/Core.h"
#include "controlcenter/engine/Parameter.h"
#include "device/registry/TalvoDeviceDefinitions.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using namespace apptest;

TalvoDeviceInstanceInfo Record(const TalvoDeviceDefinition* definition, uint32_t build, int state,
                               uint32_t loader = 0)
{
    TalvoDeviceInstanceInfo record;
    record.mDefinition = definition;
    record.mFirmwareBuild = build;
    record.mState = state;
    record.mBIOSRevision = loader;
    return record;
}

// A model the application does not support (product 5).
const TalvoDeviceDefinition kFuture = [] {
    TalvoDeviceDefinition model = kTalvoDeviceDefinitions[0];
    model.mProduct = 5;
    return model;
}();

TEST(ChooserTables, RowStatusInItsOrder)
{
    TalvoZNFirmwares firmwares;
    firmwares.mModels[kProductZN].mBuild = 389;
    firmwares.mModels[kProductMirel].mBuild = 130;
    firmwares.mModels[kProductZN2].mBuild = 1000;
    const TalvoDeviceDefinition* zn = &kTalvoDeviceDefinitions[0];
    const TalvoDeviceDefinition* mirel = &kTalvoDeviceDefinitions[1];
    TalvoDeviceDefinition other = kTalvoDeviceDefinitions[0];
    other.mProduct = 7;
    struct Case {
        const char* name;
        TalvoDeviceInstanceInfo record;
        int status;
    } cases[] = {
        {"no model", Record(nullptr, 389, 5, 0x300), 0},
        {"not read yet", [&] {
             TalvoDeviceInstanceInfo unread = Record(zn, 0, 0);
             unread.mScanPending = true;
             return unread;
         }(),
         5},
        {"loader 0x210", Record(zn, 389, 5, 0x210), 1},
        {"loader 0x211", Record(zn, 389, 4, 0x211), 4},
        {"loader 0x303", Record(zn, 389, 0, 0x303), 4},
        {"loader 0x304", Record(zn, 1, 4, 0x304), 2},
        {"loader 0x3FF", Record(zn, 389, 4, 0x3FF), 1},
        {"loader 0x400", Record(zn, 389, 5, 0x400), 4},
        {"state 0", Record(zn, 1, 0), 3},
        {"old firmware", Record(zn, 388, 3), 2},
        {"newer firmware", Record(mirel, 131, 5), 2},
        {"current", Record(mirel, 130, 5), 1},
        {"other product", Record(&other, 1, 5), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooser::RowStatus(c.record, firmwares), c.status) << c.name;
}

TEST(ChooserTables, FamilyFromTheSerialsFirstTwoCharacters)
{
    const std::pair<const char*, int> cases[] = {
        {"DD1234", 1}, {"DP1", 2}, {"DK1", 3}, {"DR1", 4}, {"DS1", 5}, {"DT1", 5}, {"ER1", 4}, {"ED1", 6},
        {"EK1", 7},    {"EP1", 8}, {"DX1", 0}, {"EE1", 0}, {"dd1", 0}, {"D", 0},   {"", 0},    {nullptr, 0},
    };
    for (const auto& [serial, code] : cases)
        EXPECT_EQ(chooser::FamilyCode(serial), code) << (serial ? serial : "null");
}

class Chooser : public BootedApp {
protected:
    TalvoDeviceInstanceInfo& Add(const TalvoDeviceDefinition* definition, const char* name, const char* serial,
                                 uint32_t build, int state)
    {
        return List(definition, name, serial, build, state);
    }
    std::string Row(int row, const char* field)
    {
        return "ControlCenter/SelectTalvo/Row" + std::to_string(row) + field;
    }

};

TEST_F(Chooser, RowsFollowTheRegistryWhenTheCountChanges)
{
    EXPECT_EQ(app.RescanDevices(), 0);
    Add(&kTalvoDeviceDefinitions[0], "Studio", "DR0001", 389, 5);
    Add(&kTalvoDeviceDefinitions[2], "Stage", "EK0002", 999, 3);
    Add(nullptr, "Mystery", "", 0, 5);
    ASSERT_EQ(app.RescanDevices(), 3);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/NumTalvoes"), 3);
    EXPECT_EQ(Text(Row(0, "TalvoName")), "Studio");
    EXPECT_EQ(Text(Row(0, "TalvoTypeName")), "Talvo ZN");
    EXPECT_EQ(Value(Row(0, "NeedsUpdate")), 1);
    EXPECT_EQ(Text(Row(1, "TalvoName")), "Stage");
    EXPECT_EQ(Value(Row(1, "NeedsUpdate")), 2);
    for (int row = 2; row < chooser::kNumRows; ++row) {
        EXPECT_EQ(Text(Row(row, "TalvoName")), "") << row;
        EXPECT_EQ(Value(Row(row, "NeedsUpdate")), 0) << row;
    }

    // The info box of a row and of no row.
    app.SetInfoBoxTalvo(1);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/Family"), 7);
    EXPECT_EQ(Text("ControlCenter/SelectTalvo/SelectedTalvoName"), "Talvo ZN2");
    EXPECT_EQ(Text("ControlCenter/SelectTalvo/SelectedTalvoOS"), "4.1.3 (ZNOS)");
    EXPECT_EQ(Text("ControlCenter/SelectTalvo/SelectedTalvoStatus"), Text(Row(1, "NeedsUpdate")));
    EXPECT_NE(Text("ControlCenter/SelectTalvo/SelectedTalvoStatus"), "");
    for (int row : {-1, 3, 7}) {
        app.SetInfoBoxTalvo(row);
        EXPECT_EQ(Value("ControlCenter/SelectTalvo/Family"), 0) << row;
        EXPECT_EQ(Text("ControlCenter/SelectTalvo/SelectedTalvoName"), "") << row;
        EXPECT_EQ(Text("ControlCenter/SelectTalvo/SelectedTalvoStatus"), "") << row;
    }

    // Same count: the rows stay as they are, even when a record changed.
    listed[0]->mDeviceName = "Renamed";
    EXPECT_EQ(app.RescanDevices(), 3);
    EXPECT_EQ(Text(Row(0, "TalvoName")), "Studio");
    EXPECT_TRUE(AlertTitles().empty());
}

// A synthesizer the registry could not open at its scan is listed unread
// (state 0, no texts): its row says it is not read yet, in the row and the
// info box, until a rebuild reads it (before, it said "Needs service", a
// claim nothing had checked).
TEST_F(Chooser, ARowNotReadYetSaysSoUntilItIsRead)
{
    TalvoDeviceInstanceInfo& unread = Add(&kTalvoDeviceDefinitions[0], "Talvo ZN", "", 0, 0);
    unread.mScanPending = true;
    ASSERT_EQ(app.RescanDevices(), 1);
    EXPECT_EQ(Value(Row(0, "NeedsUpdate")), 5);
    EXPECT_EQ(Text(Row(0, "NeedsUpdate")), "Not read yet");
    app.SetInfoBoxTalvo(0);
    EXPECT_EQ(Text("ControlCenter/SelectTalvo/SelectedTalvoStatus"), "Not read yet");

    // A rebuild reads it into the same record.
    unread.mScanPending = false;
    unread.mState = 5;
    unread.mFirmwareBuild = static_cast<uint32_t>(app.GetFirmwares().mModels[kProductZN].mBuild);
    CountChange();
    ASSERT_EQ(app.RescanDevices(), 1);
    EXPECT_EQ(Text(Row(0, "NeedsUpdate")), "Ready");
}

// The warning comes once for a device while it stays listed (the rows
// filled again as the registry's list changes around it), and again for
// one plugged in again (a new record), but not for the synthesizer the
// application restarts itself (its boot or reboot under way).
TEST_F(Chooser, AnUnsupportedProductIsListedWithItsMessageOnce)
{
    Add(&kFuture, "Future", "FX1", 1, 5);
    EXPECT_EQ(app.RescanDevices(), 1);
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{"Unsupported device"});
    EXPECT_EQ(Value(Row(0, "NeedsUpdate")), 1);

    Add(&kTalvoDeviceDefinitions[0], "Studio", "DR0001", 389, 5);
    CountChange();
    EXPECT_EQ(app.RescanDevices(), 2);
    CountChange();
    EXPECT_EQ(app.RescanDevices(), 2);
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{});

    Unlist(*listed[0]);
    Add(&kFuture, "Future", "FX1", 1, 5);
    CountChange();
    EXPECT_EQ(app.RescanDevices(), 2);
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{"Unsupported device"});

    // Restarted by the application's reboot: back as a new record.
    app.SetSelectedTalvo(*listed.back());
    app.SetChosenTalvo(*listed.back());
    Set("ControlCenter/SelectTalvo/TalvoSelected", 1);
    app.TriggerReboot(false);
    Unlist(*listed.back());
    Add(&kFuture, "Future", "FX1", 1, 4);
    CountChange();
    EXPECT_EQ(app.RescanDevices(), 2);
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{});
}

// Warned of once while the registry lists it, wherever in its list: a
// device past the seventh row is warned of when it comes into the rows, and
// not again when it leaves them and comes back (the registry's own rebuild
// only appends, so here the test puts records before it).
TEST_F(Chooser, AnUnsupportedProductMovingInAndOutOfTheRowsIsWarnedOfOnce)
{
    for (int n = 0; n < chooser::kNumRows; ++n)
        Add(&kTalvoDeviceDefinitions[0], "Studio", ("DR000" + std::to_string(n)).c_str(), 389, 5);
    Add(&kFuture, "Future", "FX1", 1, 5);
    EXPECT_EQ(app.RescanDevices(), 8);
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{});
    Unlist(*listed[0]);
    CountChange();
    EXPECT_EQ(app.RescanDevices(), 7);
    EXPECT_EQ(Text(Row(6, "TalvoName")), "Future");
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{"Unsupported device"});
    // A synthesizer listed before it takes it out of the rows; it goes, and
    // the device is back in them.
    TalvoDeviceInstanceInfo& before = List(&kTalvoDeviceDefinitions[0], "Stage", "DR0100", 389, 5, /*first=*/true);
    CountChange();
    EXPECT_EQ(app.RescanDevices(), 8);
    EXPECT_EQ(Text(Row(6, "TalvoName")), "Studio");
    Unlist(before);
    CountChange();
    EXPECT_EQ(app.RescanDevices(), 7);
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{});
    EXPECT_EQ(Text(Row(6, "TalvoName")), "Future");
}

// The "Unsupported device" warnings of a rescan on the main window, served
// by the test as the application's loop serves them.
class ChooserOnTheWindow : public OpenedApp {
protected:
    // The next `count` sheets shown are recorded in `shown`.
    void RecordSheets(int count)
    {
        for (int sheet = 0; sheet < count; ++sheet)
            platform::carbon::QueueSheetInput([this](WindowRef shownSheet) { shown.push_back(shownSheet); });
    }

    // Dispatches what is queued, as the application's loop does.
    static void Serve()
    {
        EventRef event = nullptr;
        while (ReceiveNextEvent(0, nullptr, kEventDurationNoWait, true, &event) == noErr && event) {
            EXPECT_EQ(SendEventToEventTarget(event, GetEventDispatcherTarget()), noErr);
            ReleaseEvent(event);
        }
    }

    std::vector<WindowRef> shown;
};

// The registry's IO thread takes the list's lock when a device goes: the
// warning's sheet is shown after the rescan let go of it, so the lock is
// free while the sheet is up.
TEST_F(ChooserOnTheWindow, TheUnsupportedDeviceWarningIsShownWithTheRegistryUnlocked)
{
    List(&kFuture, "Future", "FX1", 1, 5);
    std::string warning;
    bool lockedWhileShown = true;
    size_t listedMeanwhile = 0;
    platform::carbon::QueueSheetInput([&](WindowRef sheet) {
        platform::carbon::ControlState headline{};
        EXPECT_TRUE(platform::carbon::GetControlState(ccwindows::Control(sheet, 'ERRO', 1), &headline));
        warning = headline.text;
        lockedWhileShown = RegistryLocked();
        // A thread that takes the lock as the IO thread does, while the
        // warning is up (only when it is free: held, the join would not
        // return).
        if (!lockedWhileShown)
            std::thread([&] { listedMeanwhile = gTalvoDeviceManager.CopyDeviceList().size(); }).join();
        EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
    });
    EXPECT_EQ(app.RescanDevices(), 1);
    EXPECT_EQ(warning, "Unsupported device");
    EXPECT_FALSE(lockedWhileShown);
    EXPECT_EQ(listedMeanwhile, 1u);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/Row0NeedsUpdate"), 1);
    EXPECT_EQ(Text("ControlCenter/SelectTalvo/Row0TalvoName"), "Future");
}

// Two unsupported devices: two warnings, the second waiting its turn. OK
// pressed twice quickly on the first closes the first; the second press was
// made on it and goes with it, so the second warning stays for its own OK.
TEST_F(ChooserOnTheWindow, ADoubledOKOnTheFirstWarningLeavesTheSecond)
{
    List(&kFuture, "Future", "FX1", 1, 5);
    List(&kFuture, "Later", "FX2", 1, 5);
    platform::carbon::QueueSheetInput([&](WindowRef sheet) {
        shown.push_back(sheet);
        EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
        EXPECT_EQ(platform::carbon::PostWindowCommand(sheet, kHICommandOK), noErr);
    });
    RecordSheets(1);
    EXPECT_EQ(app.RescanDevices(), 2);
    Serve();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(app.IsAsking());
    EXPECT_TRUE(IsWindowVisible(shown[1]));
    EXPECT_EQ(platform::carbon::PostWindowCommand(shown[1], kHICommandOK), noErr);
    Serve();
    EXPECT_FALSE(app.IsAsking());
}

// The device is pulled and plugged in again (a new record) while the user
// reads its warning: the warning on the window stands for it, and no second
// one follows it.
TEST_F(ChooserOnTheWindow, ADevicePluggedInAgainWhileItsWarningIsUpIsNotWarnedTwice)
{
    TalvoDeviceInstanceInfo& future = List(&kFuture, "Future", "FX1", 1, 5);
    RecordSheets(2);
    EXPECT_EQ(app.RescanDevices(), 1);
    ASSERT_EQ(shown.size(), 1u);
    Unlist(future);
    List(&kFuture, "Future", "FX1", 1, 5);
    CountChange();
    EXPECT_EQ(app.RescanDevices(), 1);
    EXPECT_EQ(platform::carbon::PostWindowCommand(shown[0], kHICommandOK), noErr);
    Serve();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_FALSE(app.IsAsking());
    EXPECT_EQ(log.Count("\"Unsupported device\" is asked already for this synthesizer"), 1u) << log.Text();
}

// Two unsupported devices: the second warning waits its turn behind the
// first, and its device goes meanwhile. When the first's OK closes it, the
// second is not shown (logged): it warns of nothing there is now.
TEST_F(ChooserOnTheWindow, AWarningWhoseDeviceWentIsNotShown)
{
    List(&kFuture, "Future", "FX1", 1, 5);
    TalvoDeviceInstanceInfo& later = List(&kFuture, "Later", "FX2", 1, 5);
    RecordSheets(2);
    EXPECT_EQ(app.RescanDevices(), 2);
    ASSERT_EQ(shown.size(), 1u);
    Unlist(later);
    EXPECT_EQ(platform::carbon::PostWindowCommand(shown[0], kHICommandOK), noErr);
    Serve();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_FALSE(app.IsAsking());
    EXPECT_EQ(log.Count("\"Unsupported device\" is not shown: what it warns of changed"), 1u) << log.Text();
}

TEST_F(Chooser, TheChooserScreenClearsTheSelectionAndTheOperationState)
{
    const char* cleared[] = {
        "ControlCenter/SelectTalvo/TalvoSelected", "ControlCenter/SelectTalvo/SelectedRow",
        "ControlCenter/SelectTalvo/SelectTalvoOK", "ControlCenter/SelectTalvo/SelectedTalvoIndex",
        "ControlCenter/TalvoZN/DeviceOK",          "ControlCenter/TalvoZN/InstallReboot",
        "ControlCenter/TalvoZN/Install",           "ControlCenter/TalvoZN/InstallFinished",
        "ControlCenter/TalvoZN/Busy",
    };
    Add(&kTalvoDeviceDefinitions[1], "Little", "DS0003", 130, 5);
    app.RescanDevices();
    for (const char* path : cleared)
        engine->GetParameter(path)->SetValue(0, 1, 0);
    app.ShowChooserScreen();
    for (const char* path : cleared)
        EXPECT_EQ(Value(path), 0) << path;
    EXPECT_EQ(Value("ControlCenter/Tabs/ActiveTab"), 4);
    EXPECT_EQ(Value("ControlCenter/SelectTalvo/Family"), 5); // the info box shows row 0
    EXPECT_EQ(Text("ControlCenter/SelectTalvo/SelectedTalvoName"), "Talvo ZN Mirel");
}

TEST_F(Chooser, TheBootFindsTheConfirmedSynthesizerBySerialElseAtItsLocation)
{
    const TalvoDeviceDefinition* zn = &kTalvoDeviceDefinitions[0];
    const TalvoDeviceDefinition* zn2 = &kTalvoDeviceDefinitions[2];
    Add(zn, "Studio", "DR0002", 389, 5);
    Add(zn, "Studio", "DR0001", 389, 3);

    // By serial: at least state 3 while waiting for the device, 4 (update
    // mode) after its restart.
    TalvoDeviceInstanceInfo selected = *listed[1];
    app.SetSelectedTalvo(selected);
    EXPECT_FALSE(app.MatchSelectedTalvo(5));
    ASSERT_TRUE(app.MatchSelectedTalvo(1));
    EXPECT_STREQ(app.GetChosenTalvo().mSerialNumber, "DR0001");
    EXPECT_EQ(listed[1]->mOwner, &app);
    // A claimed record is not handed out twice.
    EXPECT_FALSE(app.MatchSelectedTalvo(1));

    // Without serial numbers: the record at the confirmed row's location
    // (model and name before model alone), never one elsewhere nor one below
    // state 3. Two of one model and one name are told apart by location.
    const unsigned long location = 0x14200000;
    auto at = [&](TalvoDeviceInstanceInfo& record, unsigned long where) { record.mLocationID = where; };
    at(Add(zn, "Stage", "", 389, 5), 0x14300000);
    at(Add(zn2, "Other", "", 1000, 5), 0x14400000);
    at(Add(zn2, "Stage", "", 1000, 2), location);
    at(Add(zn2, "Stage", "", 1000, 4), 0x14500000);
    selected = *listed[4];
    app.SetSelectedTalvo(selected);
    EXPECT_FALSE(app.MatchSelectedTalvo(1)) << "state 2 at its location; the others are elsewhere";
    listed[4]->mState = 4; // back, readable, at the same port
    ASSERT_TRUE(app.MatchSelectedTalvo(5));
    EXPECT_EQ(listed[4]->mOwner, &app);
    for (size_t i : {2u, 3u, 5u})
        EXPECT_EQ(listed[i]->mOwner, nullptr) << i;
    EXPECT_FALSE(app.MatchSelectedTalvo(5)) << "claimed: not handed out twice";
}

TEST_F(Chooser, TheChooserEndsARunningOperationAsInterrupted)
{
    app.ShowChooserScreen();
    EXPECT_TRUE(AlertTitles().empty());
    app.PreTask(false);
    EXPECT_TRUE(app.IsBusy());
    app.ShowChooserScreen();
    EXPECT_EQ(AlertTitles(), std::vector<std::string>{"Operation Failed"});
    EXPECT_FALSE(app.IsBusy());
    app.ShowChooserScreen();
    EXPECT_TRUE(AlertTitles().empty());
}

TEST_F(Chooser, EveryROMUserBankFlagIsBound)
{
    // Without an active device no bank holds user patches.
    for (int bank = 0; bank < 26; ++bank)
        engine->GetParameter(("ControlCenter/TalvoZN/ROMUserBank" + std::to_string(bank)).c_str())->SetValue(0, 1, 0);
    app.ReadROMBitfield();
    for (int bank = 0; bank < 26; ++bank)
        EXPECT_EQ(Value("ControlCenter/TalvoZN/ROMUserBank" + std::to_string(bank)), 0) << bank;
}

} // namespace
