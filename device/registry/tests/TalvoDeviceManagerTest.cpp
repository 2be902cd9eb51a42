// The device registry against the simulated synthesizer's flash content and
// vendor protocol. One table of cases for every build of the device layer:
// each build's test target compiles this source with its own harness.
#include "device/registry/TalvoDeviceManager.h"
#include "platform/system/testing/TempRoot.h"
#include "sim/talvo/FlashContent.h"
#include "sim/talvo/VendorProtocol.h"
#include "drivers/common/SynthesizerVendorCodes.h"
#include "platform/system/Sleep.h"

#if TALVO_DEVICE_INSTALLER_CLIENT
#include "device/vendor/testing/InstallerHarness.h"
using Harness = devicetest::InstallerHarness;
using namespace installer;
#else
#include "device/vendor/testing/RigHarness.h"
using Harness = devicetest::RigHarness;
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::usb;

namespace {

// The registry with a way to list records without a device behind them.
class Registry : public TalvoDeviceManager {
public:
    TalvoDeviceInstanceInfo& Add(int product, const char* name, const char* serial, int state)
    {
        auto* record = new TalvoDeviceInstanceInfo();
        record->mID = Morvex::System::Guid::Create();
        record->mLocationID = 0x100000 + mDeviceList.size();
        record->mDefinition = product >= 0 ? &kTalvoDeviceDefinitions[product] : nullptr;
        record->mDeviceName = name;
        record->mSerialNumber = serial;
        record->mState = state;
        mDeviceList.push_back(record);
        return *record;
    }
};

using FlashSetup = Harness::FlashSetup;

class TalvoDeviceManagerTest : public ::testing::Test, public Harness {
protected:

    void Plug(const FlashSetup& flash, bool bootLoader = false, sim::SynthIdentity identity = {})
    {
        sim::VendorOptions options;
        options.timings = sim::VendorTimings::Fast();
        options.startInBootLoader = bootLoader;
        PlugSynthesizer(options, flash, identity);
        Settle();
    }
    unsigned long Location() { return Bus().Info(synthId)->locationID; }
};

sim::FactoryContent Factory(const std::string& serial, const std::string& name = "")
{
    sim::FactoryContent content;
    content.info.serial = serial;
    content.info.name = name;
    return content;
}

FlashSetup Write(const sim::FactoryContent& content)
{
    return [content](sim::FlashMemory& f) { content.WriteTo(f); };
}

TEST(TalvoDeviceManagerNames, DefaultProgramNameFromTheProcessId)
{
    EXPECT_STREQ(TalvoDeviceManager::DefaultAppName(0x1234), "34120000 pid");
    platform::test::TempRoot root;
    TalvoDeviceManager registry;
    EXPECT_STREQ(registry.GetAppName(), TalvoDeviceManager::DefaultAppName(uint32_t(::getpid())));
    EXPECT_STREQ(registry.GetAppVersion(), "0.0.0.0");
}

TEST(TalvoDeviceManagerNames, ProductNumbers)
{
    struct Case {
        const char* product;
        unsigned short release;
        int number;
    } cases[] = {
        {"Talvo ZN", 0x100, 0},       {"TALVO ZN", 0x100, 0},       {"Talvo ZN", 0x300, 2},
        {"TALVO ZN", 0x300, 2},       {"Talvo ZN Mirel", 0x100, 1}, {"Talvo ZN Mirel", 0x300, -1},
        {"Talvo ZN", 0x200, -1},      {"talvo zn", 0x100, -1},      {"Talvo ZN2", 0x100, -1},
        {"", 0x100, -1},              {nullptr, 0x100, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetProductNumberForDeviceString(c.product, c.release), c.number)
            << (c.product ? c.product : "(null)") << " " << c.release;
}

TEST_F(TalvoDeviceManagerTest, ModelNamesAndStatesFromTheFlash)
{
    auto blankCopyB = [](sim::FactoryContent content) {
        return FlashSetup([content](sim::FlashMemory& f) {
            content.WriteTo(f);
            const std::vector<uint8_t> noWidth{0};
            EXPECT_TRUE(f.Load(sim::flashlayout::kInfoBankB, sim::flashlayout::kInfoBlockOffset + 64, noWidth));
        });
    };
    auto unendedVersion = [](sim::FlashMemory& f) {
        Factory("DR000000001").WriteTo(f);
        const std::vector<uint8_t> letters(43, 'A');
        EXPECT_TRUE(f.Load(sim::flashlayout::kFirmwareHeaderBank, sim::flashlayout::kFirmwareHeaderOffset + 37, letters));
    };
    auto nothing = [](sim::FlashMemory&) {};

    struct Case {
        const char* what;
        FlashSetup flash;
        bool bootLoader;
        const char* model;
        const char* deviceName;
        int state;
        const char* firmware;
        uint32_t build;
    } cases[] = {
        {"DD", Write(Factory("DD000000001")), false, "Talvo ZN Desktop", "Talvo ZN Desktop", 5, "ZNOS 1.0.5", 389},
        {"DK", Write(Factory("DK000000001")), false, "Talvo ZN Keyboard", "Talvo ZN Keyboard", 5, "ZNOS 1.0.5", 389},
        {"DP", Write(Factory("DP000000001")), false, "Talvo ZN Arvik", "Talvo ZN Arvik", 5, "ZNOS 1.0.5", 389},
        {"DR", Write(Factory("DR000000001")), false, "Talvo ZN", "Talvo ZN", 5, "ZNOS 1.0.5", 389},
        {"DS", Write(Factory("DS000000001")), false, "Talvo ZN Mirel", "Talvo ZN Mirel", 5, "ZNOS 1.0.5", 389},
        {"DT", Write(Factory("DT000000001")), false, "Talvo ZN Mirel", "Talvo ZN Mirel", 5, "ZNOS 1.0.5", 389},
        {"ED", Write(Factory("ED000000001")), false, "Talvo ZN2 Desktop", "Talvo ZN2 Desktop", 5, "ZNOS 1.0.5", 389},
        {"EK", Write(Factory("EK000000001")), false, "Talvo ZN2 Keyboard", "Talvo ZN2 Keyboard", 5, "ZNOS 1.0.5", 389},
        {"EP", Write(Factory("EP000000001")), false, "Talvo ZN2 Arvik", "Talvo ZN2 Arvik", 5, "ZNOS 1.0.5", 389},
        {"ER", Write(Factory("ER000000001")), false, "Talvo ZN2", "Talvo ZN2", 5, "ZNOS 1.0.5", 389},
        {"unknown D code", Write(Factory("DX000000001")), false, "Unknown Talvo ZN", "Unknown Talvo ZN", 0,
         "ZNOS 1.0.5", 389},
        {"unknown E code", Write(Factory("ES000000001")), false, "Unknown Talvo ZN", "Unknown Talvo ZN", 0,
         "ZNOS 1.0.5", 389},
        {"other generation", Write(Factory("FR000000001")), false, "Unsupported Device", "Unsupported Device", 0,
         "ZNOS 1.0.5", 389},
        {"stored name", Write(Factory("DR000000001", "Studio A")), false, "Talvo ZN", "Studio A", 5, "ZNOS 1.0.5",
         389},
        {"update mode", Write(Factory("DK000000001")), true, "Talvo ZN Keyboard", "Talvo ZN Keyboard", 4,
         "ZNOS 1.0.5", 389},
        {"copy B bad, copy A good", blankCopyB(Factory("EK000000001")), false, "Talvo ZN2 Keyboard",
         "Talvo ZN2 Keyboard", 5, "ZNOS 1.0.5", 389},
        {"header without terminator", unendedVersion, false, "Talvo ZN", "Talvo ZN", 5, "no ZNOS", 0},
        {"empty, normal operation", nothing, false, "Talvo", "Old Firmware", 3, "unknown", 0},
        {"empty, update mode", nothing, true, "Unknown", "Unsupported Device", 0, "unknown", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plug(c.flash, c.bootLoader);
        {
            TalvoDeviceManager registry;
            ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
            const auto records = registry.CopyDeviceList();
            ASSERT_EQ(records.size(), 1u);
            const TalvoDeviceInstanceInfo& r = records[0];
            EXPECT_STREQ(r.mModelName, c.model);
            EXPECT_STREQ(r.mDeviceName, c.deviceName);
            EXPECT_EQ(r.mHasName, std::string(c.what) == "stored name"); // name byte 0xFF elsewhere
            EXPECT_EQ(r.mState, c.state);
            EXPECT_STREQ(r.mFirmwareVersion, c.firmware);
            EXPECT_EQ(r.mFirmwareBuild, c.build);
            EXPECT_EQ(r.mInBIOS, c.bootLoader);
            EXPECT_EQ(r.mBIOSRevision, c.bootLoader ? 530u : 0u);
            EXPECT_EQ(r.mLocationID, Location());
            EXPECT_EQ(r.mDefinition, &kTalvoDeviceDefinitions[0]);
            EXPECT_FALSE(registry.IsDeviceOpen()); // closed after the scan
            EXPECT_TRUE(registry.IsDriverMatching());
        }
        UnplugSynthesizer();
        Settle();
    }
}

TEST_F(TalvoDeviceManagerTest, InformationBlockFields)
{
    sim::FactoryContent content = Factory("EK123456789", "Stage");
    content.info.burnCounter = 0x0102;
    content.info.infoB = 0xA0B0;
    content.info.signature = sim::FlshSignature("20260101120000", 0x5);
    Plug(Write(content));
    TalvoDeviceManager registry;
    ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
    const TalvoDeviceInstanceInfo r = registry.CopyDeviceList().at(0);
    EXPECT_STREQ(r.mSerialNumber, "EK123456789");
    EXPECT_TRUE(r.mHasName);
    EXPECT_EQ(r.mInfoA, 0x0102u);
    EXPECT_EQ(r.mInfoB, 0xA0B0u);
    EXPECT_EQ(std::memcmp(r.mFlashSignature, content.info.signature.data(), 32), 0);
    EXPECT_EQ(r.mNumRAMBanks, 4u);
    EXPECT_EQ(r.mNumROMBanks, 26u);
    EXPECT_EQ(r.mRelease, 0x100u);
    EXPECT_TRUE(r.mStatus.IsEmpty());
}

TEST_F(TalvoDeviceManagerTest, UnrecognisedProductIsListedWithoutAScan)
{
    sim::SynthIdentity identity;
    identity.bcdDevice = 0x200;
    Plug(Write(Factory("DR000000001")), false, identity);
    Bus().SetCapture(true);
    TalvoDeviceManager registry;
    ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
    const TalvoDeviceInstanceInfo r = registry.CopyDeviceList().at(0);
    EXPECT_EQ(r.mDefinition, nullptr);
    EXPECT_STREQ(r.mModelName, "Unknown Device");
    EXPECT_EQ(std::string(r.mDeviceName), "USB Talvo ZN/" + identity.manufacturer);
    EXPECT_EQ(r.mState, 0);
    EXPECT_STREQ(r.mStatus, "The device was not recognized.");
    EXPECT_NE(r.mClientDeviceID, nullptr); // so that its removal finds it
    for (const CapturedTransfer& t : Bus().Captured())
        EXPECT_NE(t.setup.bmRequestType & 0x60, 0x40) << "no vendor request";
}

TEST_F(TalvoDeviceManagerTest, ReplugBeforeTheRebuildGivesANewRecord)
{
    Plug(Write(Factory("DR000000001")));
    TalvoDeviceManager registry;
    ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
    const TalvoDeviceInstanceInfo before = registry.CopyDeviceList().at(0);
    const uint64_t change = registry.GetChange();

    UnplugSynthesizer();
    Settle();
    EXPECT_EQ(registry.CopyDeviceList().at(0).mState, 1); // gone, until the rebuild
    EXPECT_TRUE(registry.IsRescanScheduled());
    PlugSynthesizerAgain();
    Settle();
    registry.Idle();

    const auto after = registry.CopyDeviceList();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_FALSE(after[0].mID == before.mID);
    EXPECT_EQ(after[0].mState, 5);
    EXPECT_GT(registry.GetChange(), change);

    UnplugSynthesizer();
    Settle();
    registry.Idle();
    EXPECT_TRUE(registry.CopyDeviceList().empty());
}

// An unrecognised device's record goes with its device like any other: a
// synthesizer plugged into the same port before the rebuild is a new device,
// scanned, not the unrecognised one still listed.
TEST_F(TalvoDeviceManagerTest, ASynthesizerInAnUnrecognisedDevicesPortIsScanned)
{
    sim::SynthIdentity unrecognised;
    unrecognised.bcdDevice = 0x200;
    Plug(Write(Factory("DR000000001")), false, unrecognised);
    TalvoDeviceManager registry;
    ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
    ASSERT_STREQ(registry.CopyDeviceList().at(0).mModelName, "Unknown Device");

    UnplugSynthesizer();
    Settle();
    EXPECT_EQ(registry.CopyDeviceList().at(0).mState, 1); // gone, until the rebuild
    Plug(Write(Factory("DR000000002")));
    registry.Idle();

    const auto after = registry.CopyDeviceList();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_STREQ(after[0].mModelName, "Talvo ZN");
    EXPECT_STREQ(after[0].mSerialNumber, "DR000000002");
    EXPECT_EQ(after[0].mState, 5);
}

TEST_F(TalvoDeviceManagerTest, DeviceRestartedIntoUpdateModeIsListedAgainInState4)
{
    Plug(Write(Factory("DR000000001")));
    TalvoDeviceManager registry;
    ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
    const TalvoDeviceInstanceInfo normal = registry.CopyDeviceList().at(0);
    ASSERT_EQ(normal.mState, 5);

    ASSERT_TRUE(registry.OpenTalvoDevice(normal.mClientDeviceID));
    ASSERT_TRUE(registry.BootToBIOS());
    EXPECT_TRUE(registry.CloseTalvoDevice());
    Settle();
    registry.Idle();

    const TalvoDeviceInstanceInfo update = registry.CopyDeviceList().at(0);
    EXPECT_EQ(update.mState, 4);
    EXPECT_TRUE(update.mInBIOS);
    EXPECT_EQ(update.mBIOSRevision, 530u);
    EXPECT_STREQ(update.mModelName, "Talvo ZN");
}

// A synthesizer listed while the registry cannot open it (here the registry
// has it open already, as a program restarting or updating it through the
// registry does; a refused open is met the same way) is listed not read, and
// a later rebuild reads it into the same record once it opens: no unplugging
// needed, and a user holding the record keeps it.
TEST_F(TalvoDeviceManagerTest, ASynthesizerNotOpenedAtItsScanIsReadOnceItOpens)
{
    TalvoDeviceManager registry;
    ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
    Plug(Write(Factory("DR000000001")));
    ASSERT_TRUE(registry.OpenTalvoDevice(registry.tc_getDeviceID(0)));
    registry.Idle(); // the arrival's rebuild

    const TalvoDeviceInstanceInfo unread = registry.CopyDeviceList().at(0);
    EXPECT_TRUE(unread.mScanPending);
    EXPECT_EQ(unread.mState, kDeviceNotUsable);
    EXPECT_STREQ(unread.mModelName, "");
    EXPECT_STREQ(unread.mSerialNumber, "");
    EXPECT_EQ(unread.mDefinition, &kTalvoDeviceDefinitions[0]);
    EXPECT_TRUE(registry.IsRescanScheduled());
    EXPECT_EQ(log.Count("could not be opened"), 1u);
    int user = 0;
    ASSERT_TRUE(registry.GetDevice(&user, Location(), nullptr));
    const uint64_t change = registry.GetChange();

    ASSERT_TRUE(registry.CloseTalvoDevice());
    registry.Idle();
    const auto read = registry.CopyDeviceList();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].mID == unread.mID);
    EXPECT_EQ(read[0].mOwner, &user);
    EXPECT_FALSE(read[0].mScanPending);
    EXPECT_EQ(read[0].mState, kDeviceNormal);
    EXPECT_STREQ(read[0].mModelName, "Talvo ZN");
    EXPECT_STREQ(read[0].mSerialNumber, "DR000000001");
    EXPECT_STREQ(read[0].mFirmwareVersion, "ZNOS 1.0.5");
    EXPECT_GT(registry.GetChange(), change);
    EXPECT_FALSE(registry.IsRescanScheduled());
    EXPECT_FALSE(registry.IsDeviceOpen()); // closed after the scan
}

// A synthesizer that stays unopenable stays listed as not read: one try per
// Idle, none of them sending to the device, logging or moving the change
// counter (users of the list do not refresh at every tick); unplugged, its
// record goes like any other.
TEST_F(TalvoDeviceManagerTest, ASynthesizerThatStaysUnopenableStaysNotRead)
{
    TalvoDeviceManager registry;
    ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
    Plug(Write(Factory("DR000000001")));
    ASSERT_TRUE(registry.OpenTalvoDevice(registry.tc_getDeviceID(0)));
    registry.Idle();
    const TalvoDeviceInstanceInfo unread = registry.CopyDeviceList().at(0);
    ASSERT_TRUE(unread.mScanPending);
    const uint64_t change = registry.GetChange();

    Bus().SetCapture(true);
    for (int tick = 0; tick < 5; ++tick) {
        SCOPED_TRACE(tick);
        registry.Idle();
        const auto records = registry.CopyDeviceList();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(records[0].mID == unread.mID);
        EXPECT_TRUE(records[0].mScanPending);
        EXPECT_EQ(records[0].mState, kDeviceNotUsable);
        EXPECT_TRUE(registry.IsRescanScheduled()); // the next tick tries again
    }
    EXPECT_EQ(registry.GetChange(), change);
    EXPECT_EQ(log.Count("could not be opened"), 1u);
    for (const CapturedTransfer& t : Bus().Captured())
        EXPECT_NE(t.setup.bmRequestType & 0x60, 0x40) << "no vendor request";

    UnplugSynthesizer();
    Settle();
    EXPECT_EQ(registry.CopyDeviceList().at(0).mState, kDeviceGone);
    registry.Idle();
    EXPECT_TRUE(registry.CopyDeviceList().empty());
    EXPECT_FALSE(registry.IsRescanScheduled());
    EXPECT_TRUE(registry.CloseTalvoDevice());
}

#if TALVO_DEVICE_INSTALLER_CLIENT
// Two synthesizers (the simulated bus of the installer's client takes a
// second one; the rig has one): the program works with the first through the
// registry while the second arrives, unread. The rebuild that reads the
// second once the first is closed leaves the first's record as it was, and
// sends nothing to the first.
TEST_F(TalvoDeviceManagerTest, ARebuildReadingARecordLeavesTheReadOnesAlone)
{
    Plug(Write(Factory("DR000000001")));
    TalvoDeviceManager registry;
    ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
    const TalvoDeviceInstanceInfo first = registry.CopyDeviceList().at(0);
    ASSERT_EQ(first.mState, kDeviceNormal);
    ASSERT_TRUE(registry.OpenTalvoDevice(first.mClientDeviceID));

    sim::VendorOptions options;
    options.timings = sim::VendorTimings::Fast();
    auto second = std::make_shared<sim::Synthesizer>(sim::SynthIdentity{});
    auto secondVendor = sim::VendorProtocol::Install(*second, options);
    ASSERT_TRUE(secondVendor->WithFlash([](sim::FlashMemory& f) {
        Factory("DR000000002").WriteTo(f);
        return true;
    }));
    const DeviceId secondId = Bus().Plug(second, Bus().RootHub(), 2);
    Settle();
    registry.Idle();
    auto records = registry.CopyDeviceList();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[1].mScanPending);

    ASSERT_TRUE(registry.CloseTalvoDevice());
    Bus().SetCapture(true);
    registry.Idle();
    records = registry.CopyDeviceList();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].mID == first.mID);
    EXPECT_STREQ(records[0].mSerialNumber, "DR000000001");
    EXPECT_EQ(records[1].mLocationID, Bus().Info(secondId)->locationID);
    EXPECT_FALSE(records[1].mScanPending);
    EXPECT_STREQ(records[1].mSerialNumber, "DR000000002");
    size_t toSecond = 0;
    for (const CapturedTransfer& t : Bus().Captured()) {
        if ((t.setup.bmRequestType & 0x60) != 0x40)
            continue;
        EXPECT_EQ(t.device, secondId) << "a vendor request to the synthesizer read before";
        ++toSecond;
    }
    EXPECT_GT(toSecond, 0u);
}
#endif

#if TALVO_DEVICE_INSTALLER_CLIENT
// (The installer build's clock moves with the waits; on the rig the many
// waits of unanswered reads take ten seconds. The rule is the same code.)

// The synthesizer's vendor protocol with its flash reads unanswered (the
// read request stalled: the boot loader's 'r' command, or the normal-mode
// read request) while it settles.
class Settling : public sim::VendorRequestHandler {
public:
    explicit Settling(std::shared_ptr<sim::VendorProtocol> inner) : mInner(std::move(inner)) {}
    ControlReply OnVendorRequest(sim::Synthesizer& synth, const SetupPacket& setup, std::span<uint8_t> data) override
    {
        using namespace talvo::vendor;
        const bool bootRead = setup.wIndex == kBootCommand && data.size() > 1 && data[0] == kCmdRead;
        const bool read = setup.bmRequestType == kOutRequestType &&
                          (bootRead || (setup.wIndex == kFlashReadRequest && !data.empty()));
        if (read) {
            ++reads;
            const int bank = bootRead ? data[1] : data[0];
            if (settling && (onlyBank < 0 || bank == onlyBank))
                return ControlReply::Stall();
        }
        return mInner->OnVendorRequest(synth, setup, data);
    }
    void OnFrame(sim::Synthesizer& synth, uint64_t frame) override { mInner->OnFrame(synth, frame); }
    void OnDetached(sim::Synthesizer& synth) override { mInner->OnDetached(synth); }

    std::atomic<bool> settling{true};
    std::atomic<int> onlyBank{-1}; // when set, only the reads of that bank go unanswered
    std::atomic<int> reads{0};     // read requests, answered or not

private:
    std::shared_ptr<sim::VendorProtocol> mInner;
};

// A synthesizer in update mode that answers the probe and the revision but
// not yet its flash reads (a boot loader settling after its restart) is
// listed as unreadable and read again, a second after, up to three times:
// once it answers, its record (the same one, owner kept) holds what it read,
// state 4. One that never answers stays unreadable after the third and is
// read no more. One in normal operation whose reads fail is "Old Firmware",
// not read again (the reason beside ReadRecord). (Before, the one in update
// mode stayed "Unsupported Device", state 0, until it was unplugged: the
// installer waited for it in vain.)
TEST_F(TalvoDeviceManagerTest, ASynthesizerSettlingInUpdateModeIsReadOnceItAnswers)
{
    struct Case {
        const char* what;
        bool bootLoader;
        bool answersLater; // after the first scan
        int state;         // at the end
        const char* model;
    } cases[] = {
        {"update mode, answering after its first scan", true, true, kDeviceUpdateMode, "Talvo ZN"},
        {"update mode, never answering", true, false, kDeviceNotUsable, "Unknown"},
        {"normal operation, answering after its first scan", false, true, kDeviceOldFirmware, "Talvo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plug(Write(Factory("DR000000001")), c.bootLoader);
        auto settling = std::make_shared<Settling>(vendor);
        Synth().SetVendorHandler(settling);
        {
            TalvoDeviceManager registry;
            ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
            const TalvoDeviceInstanceInfo first = registry.CopyDeviceList().at(0);
            EXPECT_EQ(first.mState, c.bootLoader ? kDeviceNotUsable : kDeviceOldFirmware);
            EXPECT_EQ(first.mScanPending, c.bootLoader);
            int user = 0;
            ASSERT_TRUE(registry.GetDevice(&user, Location(), nullptr));
            const uint64_t change = registry.GetChange();
            if (c.answersLater)
                settling->settling = false;
            // Within the second nothing is read; then a read a second.
            int reads = settling->reads;
            registry.Idle();
            EXPECT_EQ(settling->reads, reads) << "read again within the second";
            for (int second = 0; second < 5; ++second) {
                platform::SleepMs(1000);
                registry.Idle();
            }
            const TalvoDeviceInstanceInfo last = registry.CopyDeviceList().at(0);
            EXPECT_TRUE(last.mID == first.mID);
            EXPECT_EQ(last.mOwner, &user);
            EXPECT_EQ(last.mState, c.state);
            EXPECT_STREQ(last.mModelName, c.model);
            EXPECT_STREQ(last.mSerialNumber, c.state == kDeviceUpdateMode ? "DR000000001" : "");
            EXPECT_FALSE(last.mScanPending);
            EXPECT_EQ(registry.GetChange() > change, c.bootLoader) << "the change count";
            // Read no more.
            reads = settling->reads;
            platform::SleepMs(1000);
            registry.Idle();
            EXPECT_EQ(settling->reads, reads);
            EXPECT_FALSE(registry.IsRescanScheduled());
        }
        UnplugSynthesizer();
        Settle();
    }
}

// A synthesizer in update mode whose copy B went unanswered but whose copy A
// was read whole is read: its record is final, not read again. (Before, the
// failed read of copy B left it marked not read, and each second the
// registry opened it and sent it reads again, while a program that claimed
// it, state 4, was updating it.)
TEST_F(TalvoDeviceManagerTest, ASynthesizerReadFromItsSecondCopyIsNotReadAgain)
{
    Plug(Write(Factory("DR000000001")), true);
    auto settling = std::make_shared<Settling>(vendor);
    settling->onlyBank = 255; // copy B's bank
    Synth().SetVendorHandler(settling);
    TalvoDeviceManager registry;
    ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
    const TalvoDeviceInstanceInfo read = registry.CopyDeviceList().at(0);
    EXPECT_EQ(read.mState, kDeviceUpdateMode);
    EXPECT_STREQ(read.mSerialNumber, "DR000000001");
    EXPECT_FALSE(read.mScanPending) << "a record read from copy A taken for not read";
    const int reads = settling->reads;
    for (int second = 0; second < 3; ++second) {
        platform::SleepMs(1000);
        registry.Idle();
    }
    EXPECT_EQ(settling->reads, reads) << "the synthesizer read was read again";
    EXPECT_FALSE(registry.IsRescanScheduled());
    Synth().SetVendorHandler(vendor);
}

// A synthesizer listed "Old Firmware" (normal operation, its flash reads
// unanswered) or "Unsupported Device" (update mode, no valid information
// block) is what the user updates or has serviced; what changes it (the
// update's writes, a service) ends in a restart or a replug, and at that
// re-enumeration the registry reads it again, a new record in the state it
// now has. Without one its record stays as read: a record is read once per
// enumeration (the reason beside ReadRecord).
TEST_F(TalvoDeviceManagerTest, AnUnusableOrOldFirmwareStateIsReadAgainWhenItsChangeRestartsIt)
{
    enum class Then { RestartIntoUpdateMode, RestartIntoNormalOperation, Replug, Nothing };
    struct Case {
        const char* what;
        bool bootLoader;
        bool oldFirmware; // its flash reads unanswered until the change
        Then then;
        int stateBefore;
        int stateAfter;
        const char* modelAfter;
    } cases[] = {
        {"old firmware updated, restarted into update mode", false, true, Then::RestartIntoUpdateMode,
         kDeviceOldFirmware, kDeviceUpdateMode, "Talvo ZN"},
        {"old firmware updated, replugged", false, true, Then::Replug, kDeviceOldFirmware, kDeviceNormal,
         "Talvo ZN"},
        {"needing service, serviced, restarted into normal operation", true, false,
         Then::RestartIntoNormalOperation, kDeviceNotUsable, kDeviceNormal, "Talvo ZN"},
        {"needing service, serviced, not restarted", true, false, Then::Nothing, kDeviceNotUsable, kDeviceNotUsable,
         "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plug(c.oldFirmware ? Write(Factory("DR000000001")) : FlashSetup([](sim::FlashMemory&) {}), c.bootLoader);
        auto settling = std::make_shared<Settling>(vendor);
        settling->settling = c.oldFirmware;
        Synth().SetVendorHandler(settling);
        {
            TalvoDeviceManager registry;
            ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
            const TalvoDeviceInstanceInfo before = registry.CopyDeviceList().at(0);
            ASSERT_EQ(before.mState, c.stateBefore);
            const uint64_t change = registry.GetChange();

            // The change: new firmware that answers, or the information
            // block written by a service.
            settling->settling = false;
            vendor->WithFlash([](sim::FlashMemory& f) { Factory("DR000000001").WriteTo(f); });
            switch (c.then) {
            case Then::RestartIntoUpdateMode:
            case Then::RestartIntoNormalOperation:
                ASSERT_TRUE(registry.OpenTalvoDevice(before.mClientDeviceID));
                ASSERT_TRUE(c.then == Then::RestartIntoUpdateMode ? registry.BootToBIOS()
                                                                  : registry.BootToNormalOperation());
                EXPECT_TRUE(registry.CloseTalvoDevice());
                break;
            case Then::Replug:
                UnplugSynthesizer();
                Settle();
                PlugSynthesizerAgain();
                break;
            case Then::Nothing:
                break;
            }
            Settle();
            platform::SleepMs(1000);
            registry.Idle();
            for (platform::usb::DeviceId id : Bus().Devices()) // a restart gives the synthesizer a new id
                if (!Bus().Info(id)->isHub)
                    synthId = id;

            const auto after = registry.CopyDeviceList();
            ASSERT_EQ(after.size(), 1u);
            const TalvoDeviceInstanceInfo& r = after[0];
            const bool readAgain = c.then != Then::Nothing;
            EXPECT_EQ(r.mID == before.mID, !readAgain) << "a new record";
            EXPECT_EQ(r.mState, c.stateAfter);
            EXPECT_STREQ(r.mModelName, c.modelAfter);
            EXPECT_STREQ(r.mSerialNumber, readAgain ? "DR000000001" : "");
            EXPECT_EQ(r.mStatus.IsEmpty(), readAgain);
            EXPECT_EQ(registry.GetChange() > change, readAgain) << "the change count";
        }
        UnplugSynthesizer();
        Settle();
    }
}
#endif

TEST_F(TalvoDeviceManagerTest, IdleSchedulesARebuildWhenTheDeviceCountDiffers)
{
    TalvoDeviceManager registry;
    ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
    EXPECT_TRUE(registry.CopyDeviceList().empty());
    EXPECT_FALSE(registry.Initialize("registry test", "1.0")); // registered already

    Plug(Write(Factory("DK000000001")));
    registry.Idle(); // the arrival scheduled the rebuild
    EXPECT_EQ(registry.CopyDeviceList().size(), 1u);
    EXPECT_FALSE(registry.IsRescanScheduled());
}

// A program that ends gives up its claim: another registry (another
// program) may claim the synthesizers, and the same registry claims again
// with a fresh list when its program starts again in the same process.
TEST_F(TalvoDeviceManagerTest, TerminateGivesUpTheClaimAndTheListForTheNextStart)
{
    Plug(Write(Factory("DK000000001")));
    TalvoDeviceManager registry;
    ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
    ASSERT_EQ(registry.CopyDeviceList().size(), 1u);
    {
        TalvoDeviceManager other;
        EXPECT_FALSE(other.Initialize("other program", "1.0")); // claimed
    }
    registry.Terminate();
    EXPECT_TRUE(registry.CopyDeviceList().empty());
    {
        TalvoDeviceManager other;
        EXPECT_TRUE(other.Initialize("other program", "1.0"));
    }
    ASSERT_TRUE(registry.Initialize("registry test", "1.0"));
    EXPECT_EQ(registry.CopyDeviceList().size(), 1u);
}

TEST_F(TalvoDeviceManagerTest, MatchingDeviceScores)
{
    struct Record {
        int product;
        const char* name;
        const char* serial;
        int state;
    };
    struct Case {
        const char* what;
        std::vector<Record> records;
        const char* serial;
        const char* name;
        int product;
        int minState;
        int winner;   // index, -1 none
        int location = -1; // the index of the record whose location only competes, -1 any
    } cases[] = {
        {"same product and name: the first", {{0, "A", "DR1", 5}, {0, "A", "DR2", 5}}, "", "A", 0, 3, 0},
        {"name raises the score", {{0, "A", "DR1", 5}, {0, "B", "DR2", 5}}, "", "B", 0, 3, 1},
        {"serial beats product and name", {{0, "B", "DR1", 5}, {2, "X", "ER7", 5}}, "ER7", "B", 0, 3, 1},
        {"serial alone, whatever the product", {{1, "M", "DS3", 4}}, "DS3", "", -1, 3, 0},
        {"no definition wins only by serial", {{-1, "A", "", 0}, {-1, "A", "XX", 0}}, "XX", "A", 0, 0, 1},
        {"below the minimum state", {{0, "A", "DR1", 3}, {0, "A", "DR2", 5}}, "DR1", "A", 0, 4, 1},
        {"nothing scores", {{0, "A", "DR1", 5}}, "DR9", "B", 2, 3, -1},
        // Two of a model without serial numbers, one name: told apart by location.
        {"at the location: the second", {{0, "Old Firmware", "", 3}, {0, "Old Firmware", "", 3}}, "",
         "Old Firmware", 0, 3, 1, 1},
        {"at the location: never another there", {{0, "A", "DR1", 5}, {0, "B", "", 0}}, "", "B", 0, 3, -1, 1},
        {"at the location: by model alone", {{0, "A", "", 5}, {0, "B", "", 5}}, "", "C", 0, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Registry registry;
        std::vector<TalvoDeviceInstanceInfo*> added;
        for (const Record& r : c.records)
            added.push_back(&registry.Add(r.product, r.name, r.serial, r.state));
        TalvoDeviceInstanceInfo out;
        int owner = 0;
        std::optional<unsigned long> location;
        if (c.location >= 0)
            location = added[size_t(c.location)]->mLocationID;
        const bool found =
            registry.GetMatchingDevice(&owner, c.serial, c.name, c.product, c.minState, &out, location);
        ASSERT_EQ(found, c.winner >= 0);
        if (found) {
            EXPECT_TRUE(out.mID == added[size_t(c.winner)]->mID);
            EXPECT_EQ(out.mOwner, &owner);
            EXPECT_EQ(added[size_t(c.winner)]->mOwner, &owner);
        }
    }
}

TEST_F(TalvoDeviceManagerTest, AcceptAnyProductScoresEveryDefinedRecord)
{
    Registry registry;
    registry.Add(1, "M", "DS1", 5);
    TalvoDeviceInstanceInfo out;
    int owner = 0;
    EXPECT_FALSE(registry.GetMatchingDevice(&owner, "", "", 0, 3, &out));
    registry.SetAcceptAnyProduct(true);
    EXPECT_TRUE(registry.GetMatchingDevice(&owner, "", "", 0, 3, &out));
}

TEST_F(TalvoDeviceManagerTest, OwnedRecordsAreSkippedUntilReturned)
{
    Registry registry;
    registry.Add(0, "A", "DR1", 5);
    registry.Add(0, "A", "DR2", 5);
    int plugin = 0, application = 0;
    TalvoDeviceInstanceInfo first, second, none;
    ASSERT_TRUE(registry.GetMatchingDevice(&plugin, "", "A", 0, 3, &first));
    ASSERT_TRUE(registry.GetMatchingDevice(&plugin, "", "A", 0, 3, &second));
    EXPECT_STREQ(first.mSerialNumber, "DR1");
    EXPECT_STREQ(second.mSerialNumber, "DR2");
    EXPECT_FALSE(registry.GetMatchingDevice(&application, "DR1", "", -1, 0, &none));

    registry.ReturnDevice(&application, first); // not its record: stays owned
    EXPECT_FALSE(registry.GetMatchingDevice(&application, "DR1", "", -1, 0, &none));
    registry.ReturnDevice(&plugin, first);
    ASSERT_TRUE(registry.GetMatchingDevice(&application, "DR1", "", -1, 0, &none));
    EXPECT_TRUE(none.mID == first.mID);

    // By location, owned or not.
    TalvoDeviceInstanceInfo byLocation;
    ASSERT_TRUE(registry.GetDevice(&plugin, second.mLocationID, &byLocation));
    EXPECT_TRUE(byLocation.mID == second.mID);
    EXPECT_FALSE(registry.GetDevice(&plugin, 0x999, &byLocation));
}

TEST_F(TalvoDeviceManagerTest, WalkingTheListNeedsTheLockOfTheCallingThread)
{
    Registry registry;
    registry.Add(0, "A", "DR1", 5);
    EXPECT_EQ(registry.GetNumDevices(), 0u);
    EXPECT_EQ(registry.GetInstance(0), nullptr);
    EXPECT_TRUE(log.Contains("mPollLock"));

    std::promise<void> locked, done;
    std::thread other([&] {
        registry.Lock();
        locked.set_value();
        done.get_future().wait();
        registry.UnLock();
    });
    locked.get_future().wait();
    EXPECT_EQ(registry.GetNumDevices(), 0u); // another thread's lock does not count
    done.set_value();
    other.join();

    registry.Lock();
    registry.Lock(); // the lock is recursive
    registry.UnLock();
    EXPECT_EQ(registry.GetNumDevices(), 1u);
    registry.UnLock();
    EXPECT_EQ(registry.GetNumDevices(), 0u);
}

} // namespace
