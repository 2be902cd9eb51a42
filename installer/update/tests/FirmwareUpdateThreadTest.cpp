// The per-device update thread against the simulated synthesizer's boot
// loader on the simulated bus, with a release-like firmware package.
#include "installer/update/FirmwareUpdateThread.h"

#include "device/firmware/testing/FirmwarePackageBuilder.h"
#include "device/vendor/testing/InstallerHarness.h"
#include "drivers/common/SynthesizerVendorCodes.h"
#include "installer/update/TalvoDeviceInterface.h"
#include "installer/update/testing/InterceptedVendor.h"
#include "installer/update/testing/PluggedSynthesizer.h"
#include "installer/update/testing/ThreadClock.h"
#include "sim/talvo/FlashContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <unistd.h>

using namespace installer;
using namespace talvo::test;
using platform::usb::CapturedTransfer;
using installer::test::Intercept;
using installer::test::InterceptedVendor;
using installer::test::Refuse;

namespace {

const std::string kCommon = "/Library/Application Support/Morvex Music/Talvo ZN/Common/";
const char* const kPackagePath = "{COMMON_APPDATA}/Morvex Music/Talvo ZN/Common//firmware.bin";
constexpr uint32_t kDIBOffset = sim::flashlayout::kInfoBlockOffset;

class FirmwareUpdateThreadTest : public ::testing::Test, public devicetest::InstallerHarness {
protected:
    using Device = installer::test::PluggedSynthesizer;

    void LoadPackage(const std::string& bytes)
    {
        ASSERT_TRUE(root.WriteFile(kCommon + "firmware.bin", bytes));
        ASSERT_TRUE(package.Load(kPackagePath));
    }

    // A synthesizer in its boot loader with factory content, plugged into a
    // root port; `setup` changes its flash afterwards, `intercept` (when set)
    // comes before its vendor protocol.
    Device& Plug(sim::FactoryContent content, uint8_t port = 1, uint16_t revision = 530,
                 const InterceptedVendor::Intercept& intercept = {}, const FlashSetup& setup = {})
    {
        Device::Options options;
        options.revision = revision;
        options.content = content;
        options.flash = setup;
        Device& d = devices.emplace_back(bus, port, options);
        // Intercepting from now on is as good as from the plug: no command came yet.
        if (intercept)
            Intercept(*d.synth, d.vendor, intercept);
        bus.SetCapture(true);
        return d;
    }

    TalvoDeviceInstanceInfo Record(const Device& d) const
    {
        TalvoDeviceInstanceInfo info;
        info.mLocationID = Location(d.id);
        info.mDefinition = &kTalvoDeviceDefinitions[0];
        info.mModelName = "Talvo ZN";
        info.mSerialNumber = d.content.info.serial.c_str();
        info.mFirmwareVersion = d.content.version.c_str();
        info.mFirmwareBuild = d.content.build;
        info.mRelease = 0x100;
        info.mInBIOS = true;
        info.mState = kDeviceUpdateMode;
        return info;
    }

    // A device's update object and an update thread for it, not started: for
    // the tests of single steps.
    struct Steps {
        Steps(const TalvoDeviceInstanceInfo& record, TalvoFirmwarePack* package)
            : device(record), thread(nullptr, record, package)
        {
        }
        TalvoDeviceInterface device;
        FirmwareUpdateThread thread;
    };

    static std::vector<uint8_t> Flash(const Device& d, int bank, uint32_t offset = 0, size_t n = 32768)
    {
        return d.Flash(bank, offset, n);
    }
    static std::vector<uint8_t> Bytes(const std::string& s) { return Device::Bytes(s); }

    // The bank pairs erased, in order, from the bus capture.
    std::vector<int> Erases(platform::usb::DeviceId id) const
    {
        std::vector<int> pairs;
        for (const CapturedTransfer& t : bus.Captured())
            if (t.device == id && t.setup.bmRequestType == talvo::vendor::kOutRequestType &&
                t.setup.wIndex == talvo::vendor::kBootCommand && t.data.size() >= 2 && t.data[0] == 'e')
                pairs.push_back(128 + (t.data[1] & 0x7E));
        return pairs;
    }
    size_t Commands(platform::usb::DeviceId id, uint8_t code) const
    {
        const std::vector<CapturedTransfer> captured = bus.Captured();
        return size_t(std::count_if(captured.begin(), captured.end(), [&](const CapturedTransfer& t) {
            return t.device == id && t.setup.bmRequestType == talvo::vendor::kOutRequestType &&
                   t.setup.wIndex == talvo::vendor::kBootCommand && !t.data.empty() && t.data[0] == code;
        }));
    }

    std::string LogFile(const Device& d) const
    {
        return root.ReadFile(kCommon + "Firmwareupdate Talvo ZN (" + d.content.info.serial + ").txt");
    }
    static bool HasLine(const std::string& log, const std::string& line)
    {
        return log.find(line + "\r\n") != std::string::npos;
    }

    static sim::FactoryContent OldFirmware()
    {
        sim::FactoryContent content;
        content.build = 389;
        content.version = "ZNOS 1.0.5";
        return content;
    }

    void TearDown() override { ExpectNothingLeaked(); }

    TalvoFirmwarePack package;
    std::deque<Device> devices;
};

uint16_t BurnCounter(const std::vector<uint8_t>& dib) { return uint16_t(dib[79] << 8 | dib[80]); }

TEST_F(FirmwareUpdateThreadTest, UpdatesInTheFlashOrderAndRestarts)
{
    LoadPackage(ReleasePackage::Bytes(4, 4)); // F000-F003, P064-P067, F116-F124
    Device& d = Plug(OldFirmware());
    const std::vector<uint8_t> dibBefore = Flash(d, 255, kDIBOffset, 96);

    FirmwareUpdateThread thread(nullptr, Record(d), &package);
    EXPECT_EQ(thread.GetNumBanksTotal(), 4u + 4u + 9u + 2u + 3u);
    (void)thread.Start(false); // runs the update here; its outcome is read below
    EXPECT_TRUE(thread.IsTerminated());
    EXPECT_TRUE(thread.GetDeviceUpdateOk());
    EXPECT_FALSE(thread.GetDeviceWasUptodate());
    EXPECT_EQ(thread.GetNumBanksBurned(), 4u + 4u + 9u);

    // Mark off, copy B, firmware pairs up, ROM pairs up, the mark again.
    EXPECT_EQ(Erases(d.id), (std::vector<int>{190, 254, 128, 130, 192, 194, 244, 246, 248, 250, 252, 190}));
    for (int bank : {128, 130, 131, 192, 195, 244, 252})
        EXPECT_EQ(Flash(d, bank), Bytes(ReleasePackage::ReleaseBank(0, bank))) << bank;
    // Bank 129 carries DIB A in its last 96 bytes, the package's bytes elsewhere.
    const std::vector<uint8_t> bank129 = Flash(d, 129);
    const std::vector<uint8_t> packaged = Bytes(ReleasePackage::ReleaseBank(0, 129));
    EXPECT_TRUE(std::equal(bank129.begin(), bank129.begin() + kDIBOffset, packaged.begin()));
    const std::vector<uint8_t> dibA(bank129.begin() + kDIBOffset, bank129.end());
    const std::vector<uint8_t> dibB = Flash(d, 255, kDIBOffset, 96);
    EXPECT_EQ(BurnCounter(dibB), BurnCounter(dibBefore) + 1);
    EXPECT_EQ(dibA, dibB);
    EXPECT_EQ(std::memcmp(dibB.data() + 32, "FLSH20080101000001", 18), 0); // the created signature
    // It marks no user pair: every ROM pair of the package was written.
    EXPECT_TRUE(HasLine(LogFile(d), "Detecting user flash banks signature: detected: " + std::string(26, '.')));
    EXPECT_EQ(Flash(d, 191, 0, 1)[0], 0);                                  // marked complete
    bus.Step(5);
    EXPECT_EQ(d.vendor->Mode(), sim::DeviceMode::Normal);

    const std::string log = LogFile(d);
    for (const char* line : {"---- beginning new update procedure", "INFO: Opening Device 'Talvo ZN' (serial 'DR000000001', bcd: 256)",
                             "INFO: Talvo last update complete, ZNOS 1.0.5 (build 389)",
                             "INFO: Firmware on HD: ZNOS 1.1.0 (build 402)", "INFO: Initialising FLSH signature",
                             "OK: DIB valid", "writing bank 128+129",
                             "Finishing Update", "IO Statistics:",
                             "  OUT: 0 of "})
        EXPECT_TRUE(log.find(line) != std::string::npos) << line;
}

TEST_F(FirmwareUpdateThreadTest, UpToDateDeviceIsOnlyRestarted)
{
    LoadPackage(ReleasePackage::Bytes());
    sim::FactoryContent current;
    current.build = ReleasePackage::kBuild[0];
    current.version = ReleasePackage::kVersion[0];
    Device& d = Plug(current);

    FirmwareUpdateThread thread(nullptr, Record(d), &package);
    (void)thread.Start(false); // runs the update here; its outcome is read below
    EXPECT_TRUE(thread.GetDeviceWasUptodate());
    EXPECT_TRUE(thread.GetDeviceUpdateOk());
    EXPECT_EQ(thread.GetNumBanksBurned(), thread.GetNumBanksTotal());
    EXPECT_EQ(Commands(d.id, 'e'), 0u);
    EXPECT_EQ(Commands(d.id, 'w'), 0u);
    EXPECT_EQ(Commands(d.id, 'x'), 1u);
    EXPECT_TRUE(HasLine(LogFile(d), "INFO: Device is up to date "));
}

TEST_F(FirmwareUpdateThreadTest, MatchingVersionWithoutTheCompletionMarkIsUpdated)
{
    LoadPackage(ReleasePackage::Bytes(2, 2));
    sim::FactoryContent content;
    content.build = ReleasePackage::kBuild[0];
    content.version = ReleasePackage::kVersion[0];
    content.updateComplete = false;
    Device& d = Plug(content);

    FirmwareUpdateThread thread(nullptr, Record(d), &package);
    (void)thread.Start(false); // runs the update here; its outcome is read below
    EXPECT_TRUE(thread.GetDeviceUpdateOk());
    EXPECT_FALSE(thread.GetDeviceWasUptodate());
    EXPECT_EQ(Flash(d, 191, 0, 1)[0], 0);
    EXPECT_TRUE(LogFile(d).find("INFO: Talvo last update failed, ZNOS 1.1.0 (build 402)") != std::string::npos);
}

// User pairs 0 and 25 are kept, a pair that already matches is skipped.
TEST_F(FirmwareUpdateThreadTest, UserPairsKeptAndMatchingPairsSkipped)
{
    LoadPackage(ReleasePackage::Bytes(2, ReleasePackage::kAllROMBanks));
    sim::FactoryContent content = OldFirmware();
    content.info.signature = sim::FlshSignature("20090203040506", (1u << 0) | (1u << 25));
    const std::string user(32768, char(0x5C));
    Device& d = Plug(content, 1, 530, {}, [&](sim::FlashMemory& f) {
        for (int bank : {192, 193, 242, 243}) {
            EXPECT_TRUE(f.Load(bank, 0, std::span(reinterpret_cast<const uint8_t*>(user.data()), user.size())));
        }
        for (int bank : {194, 195}) {
            const std::string b = ReleasePackage::ReleaseBank(0, bank);
            EXPECT_TRUE(f.Load(bank, 0, std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size())));
        }
    });

    FirmwareUpdateThread thread(nullptr, Record(d), &package);
    (void)thread.Start(false); // runs the update here; its outcome is read below
    ASSERT_TRUE(thread.GetDeviceUpdateOk());
    const std::vector<int> erased = Erases(d.id);
    for (int pair : {192, 194, 242})
        EXPECT_EQ(std::count(erased.begin(), erased.end(), pair), 0) << pair;
    EXPECT_EQ(std::count(erased.begin(), erased.end(), 196), 1);
    EXPECT_EQ(Flash(d, 192), Bytes(user));
    EXPECT_EQ(Flash(d, 243), Bytes(user));
    EXPECT_EQ(Flash(d, 240), Bytes(ReleasePackage::ReleaseBank(0, 240)));
    const std::string log = LogFile(d);
    EXPECT_TRUE(HasLine(log, "Detecting user flash banks signature: detected: Z" + std::string(24, '.') + "A"));
    EXPECT_TRUE(HasLine(log, "skipping bank 194+195 since CRC is intact"));
    EXPECT_TRUE(HasLine(log, "WARN: FLSH 129 not current, applying FLSH 255") ||
                HasLine(log, "INFO: FLSH signature is current"));
}

TEST_F(FirmwareUpdateThreadTest, FlashSignaturesAreReconciled)
{
    LoadPackage(ReleasePackage::Bytes(2, 2));
    Device& d = Plug(OldFirmware());
    const auto early = sim::FlshSignature("20090101000000", 1);
    const auto late = sim::FlshSignature("20100101000000", 2);
    std::array<uint8_t, 32> none;
    none.fill(0xFF);
    struct Case {
        std::array<uint8_t, 32> a, b;
        const char* line;
        std::array<uint8_t, 32> result;
    } cases[] = {
        {late, late, "INFO: FLSH signature is current", late},
        {early, late, "WARN: FLSH 129 not current, applying FLSH 255", late},
        {late, early, nullptr, late},
        {none, early, "WARN: FLSH 129 not present, applying FLSH 255", early},
        {early, none, "WARN: FLSH 255 not present, applying FLSH 129", early},
    };
    for (const Case& c : cases) {
        FirmwareUpdateThread thread(nullptr, Record(d), &package);
        std::memcpy(thread.DIBA() + 32, c.a.data(), 32);
        std::memcpy(thread.DIBB() + 32, c.b.data(), 32);
        thread.ApplyFLSHSignature();
        EXPECT_EQ(std::memcmp(thread.DIBA() + 32, c.result.data(), 32), 0) << (c.line ? c.line : "b lesser");
        EXPECT_EQ(std::memcmp(thread.DIBB() + 32, c.result.data(), 32), 0) << (c.line ? c.line : "b lesser");
        EXPECT_EQ(thread.PendingLog(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
    // Neither: the created signature in both, no user pairs.
    FirmwareUpdateThread thread(nullptr, Record(d), &package);
    std::memcpy(thread.DIBA() + 32, none.data(), 32);
    std::memcpy(thread.DIBB() + 32, none.data(), 32);
    thread.ApplyFLSHSignature();
    EXPECT_EQ(std::memcmp(thread.DIBB() + 32, "FLSH20080101000001\0\0\0\0", 22), 0);
    EXPECT_EQ(std::memcmp(thread.DIBA() + 32, thread.DIBB() + 32, 32), 0);
    EXPECT_EQ(thread.PendingLog(), std::vector<std::string>{"INFO: Initialising FLSH signature"});
}

TEST_F(FirmwareUpdateThreadTest, BurnCounterRisesAboveTheGreaterCopy)
{
    LoadPackage(ReleasePackage::Bytes(2, 2));
    sim::FactoryContent content = OldFirmware();
    Device& d = Plug(content);
    TalvoDeviceInterface device(Record(d));
    ASSERT_TRUE(device.OpenDevice());
    struct Case {
        uint16_t a, b, result;
    } cases[] = {{5, 7, 8}, {7, 5, 8}, {0xFFFF, 3, 0}};
    for (const Case& c : cases) {
        FirmwareUpdateThread thread(nullptr, Record(d), &package);
        ASSERT_TRUE(thread.ScanDevice(device));
        thread.DIBA()[79] = uint8_t(c.a >> 8), thread.DIBA()[80] = uint8_t(c.a);
        thread.DIBB()[79] = uint8_t(c.b >> 8), thread.DIBB()[80] = uint8_t(c.b);
        ASSERT_TRUE(thread.IncreaseBurnCounter(device));
        EXPECT_EQ(BurnCounter(std::vector<uint8_t>(thread.DIBA(), thread.DIBA() + 96)), c.result);
        EXPECT_EQ(BurnCounter(Flash(d, 255, kDIBOffset, 96)), c.result);
    }
}

// A copy left blank by an update cut off mid-way, or written in part (cut
// while copy B was written), takes the other copy's content: the counter
// rises from the surviving copy's and the name and serial number stay.
TEST_F(FirmwareUpdateThreadTest, BlankInformationBlockTakesTheOtherCopy)
{
    LoadPackage(ReleasePackage::Bytes(2, 2));
    const auto signature = sim::FlshSignature("20090203040506");
    struct Case {
        int erasedPair;
        bool signatureWritten; // the copy's signature block written after the erase, nothing else
        const char* line;
    } cases[] = {
        {128, false, "WARN: DIB 129 erased, applying DIB 255"},
        {254, false, "WARN: DIB 255 erased, applying DIB 129"},
        {254, true, "WARN: DIB 255 damaged, applying DIB 129"},
    };
    for (const Case& c : cases) {
        sim::FactoryContent content = OldFirmware();
        content.info.name = "Stage";
        content.info.burnCounter = 7;
        Device& d = Plug(content, 1, 530, {}, [&](sim::FlashMemory& f) {
            EXPECT_TRUE(f.ErasePair(c.erasedPair));
            if (c.signatureWritten) {
                EXPECT_TRUE(f.Load(c.erasedPair + 1, kDIBOffset + 32, signature));
            }
        });
        TalvoDeviceInterface device(Record(d));
        ASSERT_TRUE(device.OpenDevice());
        FirmwareUpdateThread thread(nullptr, Record(d), &package);
        ASSERT_TRUE(thread.ScanDevice(device));
        EXPECT_EQ(thread.PendingLog(), std::vector<std::string>{c.line});
        ASSERT_TRUE(thread.IncreaseBurnCounter(device));
        const std::vector<uint8_t> dibA(thread.DIBA(), thread.DIBA() + 96);
        EXPECT_EQ(BurnCounter(dibA), 8);
        EXPECT_EQ(dibA, std::vector<uint8_t>(thread.DIBB(), thread.DIBB() + 96));
        EXPECT_EQ(std::string(dibA.begin(), dibA.begin() + 5), "Stage");
        EXPECT_EQ(Flash(d, 255, kDIBOffset, 96), dibA);
        device.CloseDevice();
        EXPECT_TRUE(bus.Unplug(d.id));
        devices.clear();
    }
}

TEST_F(FirmwareUpdateThreadTest, PassRangeMustBeWholePairsInTheFlash)
{
    LoadPackage(ReleasePackage::Bytes(2, 2));
    Steps steps(Record(Plug(OldFirmware())), &package);
    ASSERT_TRUE(steps.device.OpenDevice());
    bus.ClearCapture();
    EXPECT_FALSE(steps.thread.PerformWriteFlashPacks(steps.device, 129, 189));
    EXPECT_FALSE(steps.thread.PerformWriteFlashPacks(steps.device, 128, 254));
    EXPECT_FALSE(steps.thread.PerformWriteFlashPacks(steps.device, 126, 127));
    EXPECT_FALSE(steps.thread.PerformWriteFlashPacks(steps.device, 130, 129));
    EXPECT_TRUE(bus.Captured().empty());
}

TEST_F(FirmwareUpdateThreadTest, FailedWriteEndsFatalWithTheMarkErased)
{
    LoadPackage(ReleasePackage::Bytes(2, 2));
    Device& d = Plug(OldFirmware(), 1, 530, Refuse(talvo::vendor::kCmdWriteFlash, 128));
    FirmwareUpdateThread thread(nullptr, Record(d), &package);
    (void)thread.Start(false); // runs the update here; its outcome is read below
    EXPECT_TRUE(thread.IsTerminated());
    EXPECT_FALSE(thread.GetDeviceUpdateOk());
    EXPECT_EQ(Flash(d, 191, 0, 1)[0], 0xFF); // the mark stays erased
    EXPECT_EQ(Commands(d.id, 'x'), 0u);      // left in update mode
    const std::string log = LogFile(d);
    for (const char* line : {"ERR: Unable to write p1", "ERR: Firmware could not be written (fatal error state)",
                             "IO Statistics:"})
        EXPECT_TRUE(HasLine(log, line)) << line;
    EXPECT_EQ(log.find("Finishing Update"), std::string::npos);
}

// Mends: each of these would have marked a device complete with banks
// unwritten, or with a pair of its old system left beside the new ones; each
// is refused before anything is erased (WholeSystem.h). (The odd pairing was
// refused once its pair came, after the mark and the earlier pairs were
// erased: its row expected that before.)
TEST_F(FirmwareUpdateThreadTest, PackagesThatCannotBeWrittenWholeFailTheUpdate)
{
    ProductImageBuilder odd; // bank 131 without 130
    odd.AddBank('F', 0, FirmwareHeaderBank(500, "ZNOS 9")).AddBank('F', 3, PatternBank(9));
    ProductImageBuilder gap; // pairs 128/129 and 132/133, not 130/131
    gap.AddBank('F', 0, FirmwareHeaderBank(500, "ZNOS 9"))
        .AddBank('F', 1, PatternBank(8))
        .AddBank('F', 4, PatternBank(9))
        .AddBank('F', 5, PatternBank(10));
    ProductImageBuilder romOdd; // ROM bank 195 without 194
    romOdd.AddBank('F', 0, FirmwareHeaderBank(500, "ZNOS 9")).AddBank('P', 64, PatternBank(8)).AddBank('P', 67, PatternBank(9));
    ProductImageBuilder mirelOnly;
    mirelOnly.AddBank('F', 0, FirmwareHeaderBank(500, "Mirel 9"));
    const auto notWhole = [](int bank) {
        return "ERR: The firmware package does not hold the whole firmware for this device: bank " +
               std::to_string(bank) + " is missing (fatal error state)";
    };
    struct Case {
        std::string package;
        std::string line;
    } cases[] = {
        {FirmwarePackageBuilder().AddEntry("tzn_mirel.bin", mirelOnly.Bytes()).Bytes(),
         "ERR: The firmware package holds no image for this device (fatal error state)"},
        {FirmwarePackageBuilder().AddEntry("tzn.bin", odd.Bytes()).Bytes(), notWhole(130)},
        {FirmwarePackageBuilder().AddEntry("tzn.bin", gap.Bytes()).Bytes(), notWhole(130)},
        {FirmwarePackageBuilder().AddEntry("tzn.bin", romOdd.Bytes()).Bytes(), notWhole(194)},
    };
    uint8_t port = 1;
    for (const Case& c : cases) {
        LoadPackage(c.package);
        sim::FactoryContent content = OldFirmware();
        content.info.serial = "DR00000000" + std::to_string(port);
        Device& d = Plug(content, port++);
        FirmwareUpdateThread thread(nullptr, Record(d), &package);
        (void)thread.Start(false); // runs the update here; its outcome is read below
        EXPECT_FALSE(thread.GetDeviceUpdateOk()) << c.line;
        EXPECT_EQ(Flash(d, 191, 0, 1)[0], 0x00) << c.line; // the mark stands
        EXPECT_TRUE(Erases(d.id).empty()) << c.line;
        EXPECT_TRUE(HasLine(LogFile(d), c.line)) << c.line;
    }
}

TEST_F(FirmwareUpdateThreadTest, FailedPairEraseFailsThePass)
{
    LoadPackage(ReleasePackage::Bytes(2, 2));
    Device& d = Plug(OldFirmware());
    Steps steps(Record(d), &package);
    ASSERT_TRUE(steps.device.OpenDevice());
    Intercept(*d.synth, d.vendor, Refuse(talvo::vendor::kCmdErase, 192 - 128));
    EXPECT_FALSE(steps.thread.PerformWriteFlashPacks(steps.device, 192, 195));
    EXPECT_EQ(steps.thread.GetNumBanksBurned(), 0u);
    const std::vector<std::string> log = steps.thread.PendingLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "Flashbank could not be erased...\n"), log.end());
}

// Every bank written is read back: a bank without its pair partner too (a
// device that stores it wrongly fails the update), and bank 129, which keeps
// copy A of the information block, is written with the block even when the
// package holds no bank 129. A bank counts as burned once it was verified.
// The completion mark is read back too: a mark not stored is no success.
TEST_F(FirmwareUpdateThreadTest, EveryBankWrittenIsReadBack)
{
    ProductImageBuilder lone; // F000 and F002: banks 128 and 130 without partners
    lone.AddBank('F', 0, ReleasePackage::ReleaseBank(0, 128)).AddBank('F', 2, ReleasePackage::ReleaseBank(0, 130));
    // Bank 130 stored with its first byte changed.
    const InterceptedVendor::Intercept storesBank130Wrongly = [](const platform::usb::SetupPacket& setup,
                                                                 std::span<uint8_t> data) {
        if (InterceptedVendor::IsBootCommand(setup, data, talvo::vendor::kCmdWriteFlash, 130) && data.size() > 4)
            data[4] = uint8_t(data[4] ^ 0x5A);
        return std::optional<platform::usb::ControlReply>();
    };
    // The completion mark's write taken but the mark not stored.
    const InterceptedVendor::Intercept losesTheMark = [](const platform::usb::SetupPacket& setup,
                                                         std::span<uint8_t> data) {
        if (InterceptedVendor::IsBootCommand(setup, data, talvo::vendor::kCmdWriteFlash, 191) && data.size() > 4)
            data[4] = 0xFF;
        return std::optional<platform::usb::ControlReply>();
    };
    const std::string withoutPartners = FirmwarePackageBuilder().AddEntry("tzn.bin", lone.Bytes()).Bytes();
    struct Case {
        const char* name;
        InterceptedVendor::Intercept intercept;
        uint32_t burned;     // banks verified
        const char* failure; // the line of a failed update
    } cases[] = {
        {"bank 129 not in the package", {}, 3, nullptr},
        {"bank 130 stored wrongly", storesBank130Wrongly, 2, "ERR: CRC error for p1"},
        {"the completion mark not stored", losesTheMark, 3, "- Failed to mark update as complete (fatal error state)"},
    };
    uint8_t port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool updated = c.failure == nullptr;
        LoadPackage(withoutPartners);
        sim::FactoryContent content = OldFirmware();
        content.info.serial = "DR00000000" + std::to_string(port);
        Device& d = Plug(content, port++, 530, c.intercept);
        FirmwareUpdateThread thread(nullptr, Record(d), &package);
        (void)thread.Start(false); // runs the update here; its outcome is read below
        EXPECT_EQ(thread.GetDeviceUpdateOk(), updated);
        EXPECT_EQ(Flash(d, 191, 0, 1)[0], updated ? 0x00 : 0xFF);
        EXPECT_EQ(thread.GetNumBanksBurned(), c.burned);
        EXPECT_LE(thread.GetNumBanksBurned(), thread.GetNumBanksTotal());
        // Copy A is in bank 129, alike copy B; the rest of the bank is erased.
        const std::vector<uint8_t> bank129 = Flash(d, 129);
        EXPECT_EQ(std::vector<uint8_t>(bank129.begin() + kDIBOffset, bank129.end()), Flash(d, 255, kDIBOffset, 96));
        EXPECT_TRUE(std::all_of(bank129.begin(), bank129.begin() + kDIBOffset, [](uint8_t b) { return b == 0xFF; }));
        for (const char* line : {"ERR: CRC error for p1", "- Failed to mark update as complete (fatal error state)"})
            EXPECT_EQ(HasLine(LogFile(d), line), c.failure && std::strcmp(c.failure, line) == 0) << line;
    }
}

// Pairs 128/129 and 130/131 hold either the package's banks or what they held
// before, each pair as a whole.
class StoppedUpdate : public FirmwareUpdateThreadTest {
protected:
    enum class Pair { Old, New, Mixed };
    Pair PairHolds(const Device& d, int bank, const std::vector<std::vector<uint8_t>>& before) const
    {
        auto holds = [&](int b, const std::vector<uint8_t>& content) {
            const std::vector<uint8_t> now = Flash(d, b);
            const size_t n = b == 129 ? kDIBOffset : content.size(); // 129 ends in copy A
            return std::equal(now.begin(), now.begin() + n, content.begin());
        };
        const bool isNew = holds(bank, Bytes(ReleasePackage::ReleaseBank(0, bank))) &&
                           holds(bank + 1, Bytes(ReleasePackage::ReleaseBank(0, bank + 1)));
        const bool isOld = holds(bank, before[size_t(bank - 128)]) && holds(bank + 1, before[size_t(bank - 127)]);
        return isNew ? Pair::New : isOld ? Pair::Old : Pair::Mixed;
    }
};

// A stop request (the user's cancel) is honoured at the next safe point: a
// pair being written is finished and verified, the next one not begun; the
// update ends without an error line, not updated, and the device stays in
// its boot loader.
TEST_F(StoppedUpdate, AStopEndsTheUpdateAtTheNextSafePoint)
{
    LoadPackage(ReleasePackage::Bytes(4, 0, 0)); // F000-F003: pairs 128/129 and 130/131
    struct Case {
        const char* name;
        uint8_t command;
        int argument;
        Pair pair128, pair130;
        uint8_t mark;
    } cases[] = {
        {"at the information copy's write", talvo::vendor::kCmdWriteFlash, 255, Pair::Old, Pair::Old, 0xFF},
        {"at the second bank of pair 128", talvo::vendor::kCmdWriteFlash, 129, Pair::New, Pair::Old, 0xFF},
        {"at the completion mark", talvo::vendor::kCmdWriteFlash, 191, Pair::New, Pair::New, 0x00},
    };
    uint8_t port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FactoryContent content = OldFirmware();
        content.info.serial = "DR00000000" + std::to_string(port);
        FirmwareUpdateThread* stopped = nullptr;
        Device& d = Plug(content, port++, 530, [&](const platform::usb::SetupPacket& setup, std::span<uint8_t> data) {
            if (stopped && InterceptedVendor::IsBootCommand(setup, data, c.command, c.argument))
                stopped->Terminate();
            return std::optional<platform::usb::ControlReply>();
        });
        std::vector<std::vector<uint8_t>> before;
        for (int bank = 128; bank < 132; ++bank)
            before.push_back(Flash(d, bank));
        FirmwareUpdateThread thread(nullptr, Record(d), &package);
        stopped = &thread;
        (void)thread.Start(false); // runs the update here; its outcome is read below
        EXPECT_TRUE(thread.GetUpdateStopped());
        EXPECT_EQ(PairHolds(d, 128, before), c.pair128);
        EXPECT_EQ(PairHolds(d, 130, before), c.pair130);
        EXPECT_EQ(Flash(d, 191, 0, 1)[0], c.mark);
        EXPECT_EQ(Commands(d.id, talvo::vendor::kCmdRunFirmware), 0u);
        const std::string log = LogFile(d);
        EXPECT_TRUE(HasLine(log, "INFO: Update stopped on request, at a safe point (no bank pair half written)"));
        EXPECT_EQ(log.find("ERR:"), std::string::npos) << log;
    }
}

// The record's serial number is the device's: a device that answers at the
// record's location with another one is left untouched and reported as left.
TEST_F(FirmwareUpdateThreadTest, OnlyTheClaimedSerialNumberIsUpdated)
{
    LoadPackage(ReleasePackage::Bytes(2, 2));
    Device& d = Plug(OldFirmware());
    TalvoDeviceInstanceInfo claimed = Record(d);
    claimed.mSerialNumber = "DR000000009";
    FirmwareUpdateThread thread(nullptr, claimed, &package);
    (void)thread.Start(false); // runs the update here; its outcome is read below
    EXPECT_FALSE(thread.GetDeviceUpdateOk());
    EXPECT_TRUE(thread.GetDeviceLeft());
    EXPECT_EQ(Commands(d.id, talvo::vendor::kCmdErase), 0u);
    EXPECT_EQ(Commands(d.id, talvo::vendor::kCmdWriteFlash), 0u);
    // Nothing that changes the device either: its display, its LED, its mode.
    for (uint8_t command : {talvo::vendor::kCmdWriteRam, talvo::vendor::kCmdShowDisplay,
                            talvo::vendor::kCmdProgressLedOff, talvo::vendor::kCmdProgressLedOn,
                            talvo::vendor::kCmdClearLeds, talvo::vendor::kCmdRunFirmware})
        EXPECT_EQ(Commands(d.id, command), 0u) << char(command);
    EXPECT_EQ(Flash(d, 191, 0, 1)[0], 0);
    const std::string log = root.ReadFile(kCommon + "Firmwareupdate Talvo ZN (DR000000009).txt"); // the record's
    EXPECT_TRUE(HasLine(log, "ERR: The device at this USB location is not 'DR000000009' but "
                                     "'DR000000001'; it is left untouched (fatal error state)"));
}

// The completion mark is erased before anything else is, and an update
// whose mark cannot be erased writes nothing: a cut would otherwise leave a
// half-written image that the device starts as complete.
TEST_F(FirmwareUpdateThreadTest, AMarkThatCannotBeErasedEndsTheUpdateFirst)
{
    LoadPackage(ReleasePackage::Bytes(2, 2));
    Device& d = Plug(OldFirmware(), 1, 530, Refuse(talvo::vendor::kCmdErase, 190 - 128));
    FirmwareUpdateThread thread(nullptr, Record(d), &package);
    (void)thread.Start(false); // runs the update here; its outcome is read below
    EXPECT_FALSE(thread.GetDeviceUpdateOk());
    const std::vector<int> erased = Erases(d.id);
    EXPECT_TRUE(std::all_of(erased.begin(), erased.end(), [](int pair) { return pair == 190; }));
    EXPECT_EQ(Commands(d.id, talvo::vendor::kCmdWriteFlash), 0u);
    EXPECT_TRUE(HasLine(LogFile(d), "ERR: The completion mark could not be erased (fatal error state)"));
}

// A removal reaches the update object at the thread's next safe point (the
// client's notices are taken there, between bank pairs too): the device is
// forgotten and the pass ends at once, without a request.
TEST_F(FirmwareUpdateThreadTest, ARemovedDeviceEndsThePassWithoutARequest)
{
    LoadPackage(ReleasePackage::Bytes(2, 2));
    Device& d = Plug(OldFirmware());
    Steps steps(Record(d), &package);
    ASSERT_TRUE(steps.device.OpenDevice());
    EXPECT_TRUE(bus.Unplug(d.id));
    Settle(); // the removal notice on this thread's run loop
    EXPECT_FALSE(steps.device.IsDeviceConnected());
    EXPECT_FALSE(steps.device.IsInBIOS());
    uint64_t out = 0, outFailed = 0, in = 0, inFailed = 0;
    steps.device.GetIOStatistics(out, outFailed, in, inFailed);
    EXPECT_FALSE(steps.thread.PerformWriteFlashPacks(steps.device, 192, 195));
    uint64_t outAfter = 0, inAfter = 0;
    steps.device.GetIOStatistics(outAfter, outFailed, inAfter, inFailed);
    EXPECT_EQ(outAfter, out);
    EXPECT_EQ(inAfter, in);
    EXPECT_TRUE(steps.thread.GetDeviceLeft());
    EXPECT_EQ(steps.thread.PendingLog(), std::vector<std::string>{"ERR: The device was disconnected (fatal error state)"});
    steps.device.CloseDevice();
}

// An old boot loader reports no CRCs: the update verifies by reading back.
TEST_F(FirmwareUpdateThreadTest, OldBootLoaderIsUpdatedAndVerified)
{
    LoadPackage(ReleasePackage::Bytes(2, 2));
    Device& d = Plug(OldFirmware(), 1, 256);
    FirmwareUpdateThread thread(nullptr, Record(d), &package);
    (void)thread.Start(false); // runs the update here; its outcome is read below
    EXPECT_TRUE(thread.GetDeviceUpdateOk());
    EXPECT_EQ(Commands(d.id, 's'), 0u);
    EXPECT_EQ(Flash(d, 128), Bytes(ReleasePackage::ReleaseBank(0, 128)));
}

// Three synthesizers, one thread each, at the same time.
TEST_F(FirmwareUpdateThreadTest, ThreeDevicesAtOnce)
{
    ProductImageBuilder image; // the firmware pair only: the threads' interplay is what counts here
    image.AddBank('F', 0, ReleasePackage::ReleaseBank(0, 128)).AddBank('F', 1, ReleasePackage::ReleaseBank(0, 129));
    LoadPackage(FirmwarePackageBuilder().AddEntry("tzn.bin", image.Bytes()).Bytes());
    std::vector<std::unique_ptr<FirmwareUpdateThread>> threads;
    for (uint8_t port = 1; port <= 3; ++port) {
        sim::FactoryContent content = OldFirmware();
        content.info.serial = "DR00000000" + std::to_string(port);
        Device& d = Plug(content, port);
        threads.push_back(std::make_unique<FirmwareUpdateThread>(nullptr, Record(d), &package));
    }
    // The threads' waits block on the clock, which moves only when all wait.
    platform::clock::SetSleepAdvances(false);
    for (auto& t : threads)
        ASSERT_TRUE(t->Start(true));
    EXPECT_TRUE(installer::test::DriveVirtualTime([&] {
        return size_t(std::count_if(threads.begin(), threads.end(), [](auto& t) { return !t->IsTerminated(); }));
    }));
    for (auto& t : threads) {
        EXPECT_TRUE(t->Wait());
        EXPECT_TRUE(t->GetDeviceUpdateOk()) << LogFile(devices[&t - &threads[0]]);
    }
    threads.clear();
    for (const Device& d : devices) {
        EXPECT_EQ(Flash(d, 128), Bytes(ReleasePackage::ReleaseBank(0, 128)));
        EXPECT_EQ(Flash(d, 191, 0, 1)[0], 0);
        EXPECT_TRUE(HasLine(LogFile(d), "Finishing Update"));
    }
}

} // namespace

namespace {

// The log is named by the device's model and serial in safe characters: a
// serial read from the flash that holds "/" still gets its log in the
// shared folder ("/" as "_"). A link planted at a log's name in that
// shared folder (another user's) is never written through: its lines are
// lost, the update runs as before. Fails when the serial goes into the path
// as it is (no log at all), and when the log is appended to through the
// link.
TEST_F(FirmwareUpdateThreadTest, TheLogIsNamedBySafeCharactersAndNeverWrittenThroughALink)
{
    LoadPackage(ReleasePackage::Bytes());
    sim::FactoryContent current;
    current.build = ReleasePackage::kBuild[0];
    current.version = ReleasePackage::kVersion[0];
    current.info.serial = "DR/../../01";
    Device& slashed = Plug(current);
    FirmwareUpdateThread first(nullptr, Record(slashed), &package);
    (void)first.Start(false); // runs the update here; its outcome is read below
    EXPECT_TRUE(first.GetDeviceUpdateOk());
    EXPECT_TRUE(HasLine(root.ReadFile(kCommon + "Firmwareupdate Talvo ZN (DR_.._.._01).txt"),
                        "INFO: Device is up to date "));

    current.info.serial = "DR000000002";
    Device& linked = Plug(current, 2);
    ASSERT_TRUE(root.WriteFile("/Users/tester/victim.txt", "victim"));
    ASSERT_EQ(::symlink(root.Host("/Users/tester/victim.txt").c_str(),
                        root.Host(kCommon + "Firmwareupdate Talvo ZN (DR000000002).txt").c_str()),
              0);
    FirmwareUpdateThread second(nullptr, Record(linked), &package);
    (void)second.Start(false); // runs the update here; its outcome is read below
    EXPECT_TRUE(second.GetDeviceUpdateOk());
    EXPECT_EQ(root.ReadFile("/Users/tester/victim.txt"), "victim");
}

} // namespace
