// The synthesizer's vendor protocol as the device layer speaks it, against
// the simulated synthesizer's own side of the protocol. One table of cases
// for every build of the device layer: each build's test target compiles
// this source with its own harness.
#include "device/vendor/TalvoCRC.h"
#include "device/vendor/TalvoDeviceBaseClass.h"
#include "platform/system/HostClock.h"
#include "sim/talvo/VendorProtocol.h"

#if TALVO_DEVICE_INSTALLER_CLIENT
#include "device/vendor/testing/InstallerHarness.h"
using Harness = devicetest::InstallerHarness;
using namespace installer;
#else
#include "device/vendor/testing/RigHarness.h"
using Harness = devicetest::RigHarness;
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <span>
#include <vector>

using namespace platform;
using namespace platform::usb;
using talvo::vendor::kBootCommand;

namespace {

// The device object under test; a hook lets a test act between the blocks
// of a multi-block read.
class Device : public TalvoDeviceBaseClass {
public:
    void talvoAttached(void*) override {}
    void usbMessage(void*, long, long, long) override {}
    void usbIOProc(unsigned long, unsigned long, unsigned long, int*, unsigned long, unsigned long, int*,
                   unsigned long) override
    {
    }
    bool IsDeviceConnected() override
    {
        if (onConnectedCheck)
            onConnectedCheck();
        return TalvoDeviceBaseClass::IsDeviceConnected();
    }
    void* Id() const { return mDeviceID; }
    std::function<void()> onConnectedCheck;
};

// Runs with the device's own timings and with every device step one frame long.
enum class Timings { Device, Fast };

class TalvoDeviceBaseClassTest : public ::testing::TestWithParam<Timings>, public Harness {
protected:
    uint32_t location = 0; // kept across restarts, which give the device a new bus ID
    Device device;

    static sim::VendorTimings ChosenTimings()
    {
        return GetParam() == Timings::Fast ? sim::VendorTimings::Fast() : sim::VendorTimings{};
    }

    void Plug(bool bootLoader, uint16_t revision = 530, sim::VendorTimings timings = ChosenTimings())
    {
        sim::VendorOptions options;
        options.timings = timings;
        options.startInBootLoader = bootLoader;
        options.bootLoaderRevision = revision;
        location = Bus().Info(PlugSynthesizer(options))->locationID;
    }

    // Opens the device at the plugged location; the capture starts after.
    void Open()
    {
        EXPECT_TRUE(device.Initialize());
        Settle();
        void* deviceID = device.GetDeviceIDForLocationID(location);
        ASSERT_NE(deviceID, nullptr);
        ASSERT_TRUE(device.OpenTalvoDevice(deviceID));
        Bus().SetCapture(true);
        Bus().ClearCapture();
    }

    // Vendor requests sent since the capture began.
    size_t VendorRequests()
    {
        const std::vector<CapturedTransfer> captured = Bus().Captured();
        return size_t(std::count_if(captured.begin(), captured.end(), [](const CapturedTransfer& t) {
            return (t.setup.bmRequestType & 0x60) == 0x40;
        }));
    }

    // First bytes of the boot-loader commands sent since the capture began.
    std::vector<uint8_t> Commands()
    {
        std::vector<uint8_t> codes;
        for (const CapturedTransfer& t : Bus().Captured())
            if (t.setup.bmRequestType == 0x41 && t.setup.wIndex == kBootCommand && !t.data.empty())
                codes.push_back(t.data[0]);
        return codes;
    }
    size_t Count(uint8_t command)
    {
        auto codes = Commands();
        return size_t(std::count(codes.begin(), codes.end(), command));
    }

    void Load(int bank, uint32_t offset, const std::vector<uint8_t>& bytes)
    {
        vendor->WithFlash([&](sim::FlashMemory& f) { return f.Load(bank, offset, bytes); });
    }
    std::vector<uint8_t> Flash(int bank, uint32_t offset, size_t n)
    {
        std::vector<uint8_t> out(n);
        vendor->WithFlash([&](sim::FlashMemory& f) { return f.Read(bank, offset, out); });
        return out;
    }

    void Unplug()
    {
        EXPECT_TRUE(device.CloseTalvoDevice());
        UnplugSynthesizer();
        Settle();
    }
};

// The synthesizer's normal-operation flash reads with answers the test
// changes: a read request or the data refused (stalled), the data answered
// with fewer bytes than asked for.
class ChangedReads : public sim::VendorRequestHandler {
public:
    explicit ChangedReads(std::shared_ptr<sim::VendorProtocol> inner) : mInner(std::move(inner)) {}
    ControlReply OnVendorRequest(sim::Synthesizer& synth, const SetupPacket& setup, std::span<uint8_t> data) override
    {
        if (!setup.IsIn() && setup.wIndex == talvo::vendor::kFlashReadRequest && refuseRequests)
            return ControlReply::Stall();
        if (!setup.IsIn() || setup.wIndex != talvo::vendor::kFlashReadData)
            return mInner->OnVendorRequest(synth, setup, data);
        if (refuseData)
            return ControlReply::Stall();
        std::vector<uint8_t> whole(data.size());
        ControlReply reply = mInner->OnVendorRequest(synth, setup, whole);
        reply.length = std::min<uint32_t>(reply.length, dataLength);
        std::copy_n(whole.begin(), reply.length, data.begin());
        return reply;
    }
    void OnFrame(sim::Synthesizer& synth, uint64_t frame) override { mInner->OnFrame(synth, frame); }

    bool refuseRequests = false;
    bool refuseData = false;
    uint32_t dataLength = 16;

private:
    std::shared_ptr<sim::VendorProtocol> mInner;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(seed + i * 7 + i / 256);
    return bytes;
}

TEST(TalvoCRCTest, CheckValues)
{
    const uint8_t* text = reinterpret_cast<const uint8_t*>("123456789");
    uint16_t bankCrc = 0xFFFF;
    uint16_t xmodem = 0;
    for (int i = 0; i < 9; ++i) {
        bankCrc = TalvoCRC::updateCRC16(text[i], bankCrc);
        xmodem = TalvoCRC::updCRC(text[i], xmodem);
    }
    EXPECT_EQ(bankCrc, 0x374B);
    EXPECT_EQ(xmodem, 0x31C3);
}

TEST_P(TalvoDeviceBaseClassTest, NormalModeReadAcrossTwoSteps)
{
    Plug(false);
    Load(0, 0, Pattern(32, 0x40));
    Open();
    ASSERT_FALSE(device.IsInBIOS());
    uint8_t bytes[10] = {};
    ASSERT_TRUE(device.ReadDeviceMemory(9u, 10ul, bytes));
    const std::vector<uint8_t> expected = Flash(0, 9, 10);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes));
    // Two 16-byte steps: offsets 0 and 16.
    std::vector<uint16_t> offsets;
    for (const CapturedTransfer& t : Bus().Captured())
        if (t.setup.wIndex == talvo::vendor::kFlashReadRequest)
            offsets.push_back(uint16_t(t.data[1] << 8 | t.data[2]));
    EXPECT_EQ(offsets, (std::vector<uint16_t>{0, 16}));
}

// A normal-operation read whose request did not reach the device fails: the
// data an earlier read left waiting in the device is not taken for its block.
TEST_P(TalvoDeviceBaseClassTest, AReadWhoseRequestWasNotSentTakesNoEarlierData)
{
    Plug(false);
    Load(0, 0, Pattern(64, 0x40));
    Open();
    auto reads = std::make_shared<ChangedReads>(vendor);
    Synth().SetVendorHandler(reads);
    uint8_t bytes[16] = {};
    reads->refuseData = true; // the block at 0 is read out, but never handed over
    EXPECT_FALSE(device.ReadDeviceMemory(0u, 16ul, bytes));
    reads->refuseData = false;
    reads->refuseRequests = true;
    EXPECT_FALSE(device.ReadDeviceMemory(32u, 16ul, bytes)) << "the block at 0 taken for the block at 32";
    Synth().SetVendorHandler(vendor);
}

// A reply shorter than asked for is no reply: its missing bytes are never
// taken for data.
TEST_P(TalvoDeviceBaseClassTest, AShortReplyIsNotTakenForData)
{
    Plug(false);
    Load(0, 0, Pattern(16, 0x40));
    Open();
    auto reads = std::make_shared<ChangedReads>(vendor);
    Synth().SetVendorHandler(reads);
    reads->dataLength = 8;
    uint8_t bytes[16] = {};
    EXPECT_FALSE(device.ReadDeviceMemory(0u, 16ul, bytes));
    reads->dataLength = 16;
    ASSERT_TRUE(device.ReadDeviceMemory(0u, 16ul, bytes));
    const std::vector<uint8_t> expected = Flash(0, 0, 16);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes));
    Synth().SetVendorHandler(vendor);
}

TEST_P(TalvoDeviceBaseClassTest, RangesOutsideTheBanksSendNothing)
{
    Plug(true);
    Open();
    uint8_t buffer[64];
    EXPECT_FALSE(device.ReadDeviceMemory(20u, 0ul, 16ul, buffer));
    EXPECT_FALSE(device.ReadDeviceMemory(0u, 1ul, 32768ul, buffer)); // offset + length 32769
    EXPECT_FALSE(device.ReadDeviceMemory(15u * 32768 + 32752, 32ul, buffer)); // into bank 16
    EXPECT_FALSE(device.ReadDeviceMemory(256u * 32768, 16ul, buffer));      // past bank 255
    EXPECT_EQ(VendorRequests(), 0u);
}

TEST_P(TalvoDeviceBaseClassTest, RestartIntoUpdateModeAndBack)
{
    Plug(false, 530);
    Open();
    EXPECT_FALSE(device.IsInBIOS());
    ASSERT_TRUE(device.BootToBIOS());
    EXPECT_TRUE(log.Contains("Talvo Device BOOT request result: okay"));
    EXPECT_TRUE(device.CloseTalvoDevice());
    Settle();
    ASSERT_EQ(vendor->Mode(), sim::DeviceMode::BootLoader);

    Open();
    EXPECT_TRUE(device.IsInBIOS());
    EXPECT_EQ(device.GetBIOSRevision(), 530);
    ASSERT_TRUE(device.BootToNormalOperation());
    EXPECT_TRUE(device.CloseTalvoDevice());
    Settle();
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::Normal);
    Open();
    EXPECT_FALSE(device.IsInBIOS());
}

TEST_P(TalvoDeviceBaseClassTest, ImageWrittenToAnErasedPairReadsBackWithTheDevicesCrc)
{
    Plug(true);
    Open();
    const std::vector<uint8_t> image = Pattern(65536, 3);
    ASSERT_TRUE(device.EraseFlashBankPair(130));
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{'e'}));
    // Bank 130 is sent as pair 2 (the capture also holds the audio stream's
    // transfers on the rig).
    const std::vector<CapturedTransfer> captured = Bus().Captured();
    const auto erase = std::find_if(captured.begin(), captured.end(), [](const CapturedTransfer& t) {
        return t.setup.bmRequestType == 0x41 && t.setup.wIndex == kBootCommand && t.data.size() > 1;
    });
    ASSERT_NE(erase, captured.end());
    EXPECT_EQ(erase->data[1], 2);
    ASSERT_TRUE(device.WriteDeviceMemory(130u * 32768, image.size(), image.data()));

    for (unsigned bank : {130u, 131u}) {
        const uint8_t* half = image.data() + (bank - 130) * 32768;
        unsigned short crc = 0;
        ASSERT_TRUE(device.GetFlashBankCRC(bank, crc));
        EXPECT_EQ(crc, TalvoDeviceBaseClass::GetMemoryCRC(half));
        std::vector<uint8_t> back(32768);
        ASSERT_TRUE(device.ReadDeviceMemory(bank, 0ul, back.size(), back.data()));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), half)) << "bank " << bank;
    }
}

TEST_P(TalvoDeviceBaseClassTest, ErasedBlocksAreWrittenOnceAndBlankOnesNotSent)
{
    Plug(true);
    Open();
    const std::vector<uint8_t> blank(32, 0xFF);
    ASSERT_TRUE(device.EraseFlashBankPair(140));
    Bus().ClearCapture();
    EXPECT_TRUE(device.Write32ByteBlockBIOS(141, 64, blank.data()));
    EXPECT_FALSE(device.Write32ByteBlockBIOS(141, 64, blank.data()));
    EXPECT_EQ(VendorRequests(), 0u);
}

TEST_P(TalvoDeviceBaseClassTest, UnacknowledgedEraseLeavesTheBlocksUnwritable)
{
    sim::VendorTimings slowErase = ChosenTimings();
    slowErase.pairErase = 60'000; // longer than the host waits
    Plug(true, 530, slowErase);
    Open();
    EXPECT_FALSE(device.EraseFlashBankPair(150));
    Bus().ClearCapture();
    const std::vector<uint8_t> data(32, 0x11);
    EXPECT_FALSE(device.Write32ByteBlockBIOS(150, 0, data.data()));
    EXPECT_FALSE(device.Write32ByteBlockBIOS(151, 32736, data.data()));
    EXPECT_EQ(VendorRequests(), 0u);
}

TEST_P(TalvoDeviceBaseClassTest, BankCrcWithoutARequest)
{
    struct Case {
        uint16_t revision;
        unsigned bank;
    } cases[] = {{530, 5}, {530, 127}, {256, 130}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "revision " << c.revision << " bank " << c.bank);
        Plug(true, c.revision);
        Open();
        unsigned short crc = 0x1234;
        EXPECT_TRUE(device.GetFlashBankCRC(c.bank, crc));
        EXPECT_EQ(crc, 0);
        EXPECT_EQ(VendorRequests(), 0u);
        Unplug();
    }
}

TEST_P(TalvoDeviceBaseClassTest, LedCommandsByBootLoaderRevision)
{
    struct Case {
        uint16_t revision;
        bool progress; // 'Y' and 'y' sent
        bool clear;    // 'd' sent
    } cases[] = {{519, false, false}, {520, true, false}, {521, true, true}, {767, true, true}, {768, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "revision " << c.revision);
        Plug(true, c.revision);
        Open();
        const uint64_t before = clock::Now();
        EXPECT_EQ(device.EnableProgressLED(), c.progress);
        EXPECT_GE(clock::Now() - before, 30'000'000u);
        EXPECT_EQ(device.DisableProgressLED(), c.progress);
        EXPECT_EQ(device.ClearLEDs(), c.clear);
        const std::vector<uint8_t> expected = c.progress ? (c.clear ? std::vector<uint8_t>{'Y', 'y', 'd'}
                                                                   : std::vector<uint8_t>{'Y', 'y'})
                                                         : std::vector<uint8_t>{};
        EXPECT_EQ(Commands(), expected);
        Unplug();
    }
}

TEST_P(TalvoDeviceBaseClassTest, OnlyChangedPictureBlocksAreSent)
{
    Plug(true);
    Open();
    std::vector<uint8_t> picture(640, 0);
    picture[5 * 32] = 0x81; // row 1, column 0
    ASSERT_TRUE(device.DisplayScreen(picture.data()));
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{'u', 'z'}));
    EXPECT_EQ(vendor->Display()[5 * 32], 0x81);

    Bus().ClearCapture();
    EXPECT_TRUE(device.DisplayScreen(picture.data()));
    EXPECT_EQ(VendorRequests(), 0u);

    // A blank display sends every block.
    EXPECT_TRUE(device.DisplayScreen(nullptr));
    EXPECT_EQ(Count('u'), 20u);
    EXPECT_EQ(vendor->Display()[5 * 32], 0);
}

// The boot loader refusing (stalling) its display-memory writes while the
// test says so.
class RefusedPictureWrites : public sim::VendorRequestHandler {
public:
    explicit RefusedPictureWrites(std::shared_ptr<sim::VendorProtocol> inner) : mInner(std::move(inner)) {}
    ControlReply OnVendorRequest(sim::Synthesizer& synth, const SetupPacket& setup, std::span<uint8_t> data) override
    {
        if (refuse && !setup.IsIn() && setup.wIndex == kBootCommand && !data.empty() &&
            data[0] == talvo::vendor::kCmdWriteRam)
            return ControlReply::Stall();
        return mInner->OnVendorRequest(synth, setup, data);
    }
    void OnFrame(sim::Synthesizer& synth, uint64_t frame) override { mInner->OnFrame(synth, frame); }

    bool refuse = false;

private:
    std::shared_ptr<sim::VendorProtocol> mInner;
};

// A picture block the device refused is not taken for shown: the same
// picture asked for again sends it.
TEST_P(TalvoDeviceBaseClassTest, APictureBlockNotSentIsSentAgain)
{
    Plug(true);
    Open();
    auto writes = std::make_shared<RefusedPictureWrites>(vendor);
    Synth().SetVendorHandler(writes);
    std::vector<uint8_t> picture(640, 0);
    picture[5 * 32] = 0x81; // row 1, column 0
    writes->refuse = true;
    EXPECT_FALSE(device.DisplayScreen(picture.data()));
    EXPECT_EQ(vendor->Display()[5 * 32], 0);

    writes->refuse = false;
    Bus().ClearCapture();
    EXPECT_TRUE(device.DisplayScreen(picture.data()));
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{'u', 'z'})) << "the refused block was taken for shown";
    EXPECT_EQ(vendor->Display()[5 * 32], 0x81);
    Synth().SetVendorHandler(vendor);
}

TEST_P(TalvoDeviceBaseClassTest, LoaderWithoutRevisionCountsAsNormalOperation)
{
    Plug(true, 0); // answers the probe, not the revision command
    Open();
    EXPECT_FALSE(device.IsInBIOS());
    EXPECT_EQ(device.GetBIOSRevision(), 0);
}

TEST_P(TalvoDeviceBaseClassTest, RequestsAndFailuresAreCountedByDirection)
{
    Plug(true);
    Open();
    EXPECT_EQ(device.GetOutRequests(), 1u); // the revision command of the open
    EXPECT_GE(device.GetInRequests(), 2u);  // the probe and the revision reply
    device.ResetIOReqCounters();
    // One request of the device layer fails: a device error, which every
    // layer below passes on at once (the kernel driver tries a stalled
    // control request again and would absorb a stall).
    Bus().InjectFault(synthId, 0, Fault::FailThenSucceed(1, status::kDeviceError));
    uint8_t block[32];
    ASSERT_TRUE(device.ReadDeviceMemory(200u, 0ul, 32ul, block)); // the 'r' is retried once
    EXPECT_EQ(device.GetOutRequests(), 2u);
    EXPECT_EQ(device.GetOutErrors(), 1u);
    // The reply is polled until the block is ready, which with the device's
    // own timings may take more than one poll: every poll is counted.
    size_t polls = 0;
    for (const CapturedTransfer& t : Bus().Captured())
        polls += t.setup.bmRequestType == talvo::vendor::kInRequestType && t.setup.wIndex == talvo::vendor::kBootReply;
    EXPECT_GE(polls, 1u);
    EXPECT_EQ(device.GetInRequests(), polls);
    EXPECT_EQ(device.GetInErrors(), 0u);
}

TEST_P(TalvoDeviceBaseClassTest, DeviceLeavingDuringAMultiBlockReadEndsItAtTheNextBlock)
{
    Plug(true);
    Open();
    int checks = 0;
    device.onConnectedCheck = [&] {
        if (++checks == 3) {
            UnplugSynthesizer();
            device.talvoDetached(device.Id()); // as the client reports the removal
        }
    };
    std::vector<uint8_t> bytes(256, 0xAB);
    EXPECT_FALSE(device.ReadDeviceMemory(200u, 0ul, bytes.size(), bytes.data()));
    EXPECT_EQ(Count('r'), 2u);
    EXPECT_EQ(bytes[64], 0xAB); // nothing past the blocks read
    EXPECT_EQ(bytes[0], 0xFF);  // erased flash
    EXPECT_TRUE(device.IsDeviceOpen());
    EXPECT_FALSE(device.IsDeviceConnected());
}

// The synthesizer pulled while the device is open: the client reports the
// removal (in the library build from the library's own thread) while this
// thread keeps asking whether the device is still there.
TEST_P(TalvoDeviceBaseClassTest, APulledDeviceIsSeenGoneByTheCaller)
{
    Plug(false);
    Open();
    ASSERT_TRUE(device.IsDeviceConnected());
    UnplugSynthesizer();
    for (int settled = 0; settled < 10 && device.IsDeviceConnected(); ++settled)
        Settle();
    EXPECT_FALSE(device.IsDeviceConnected());
    EXPECT_FALSE(device.IsInBIOS());
    EXPECT_EQ(device.GetBIOSRevision(), 0);
}

// The device's own timings need bus frames that follow the host clock.
std::vector<Timings> TimingsOfThisBuild()
{
    if (Harness::kFramesFollowTime)
        return {Timings::Device, Timings::Fast};
    return {Timings::Fast};
}

INSTANTIATE_TEST_SUITE_P(Timings, TalvoDeviceBaseClassTest, ::testing::ValuesIn(TimingsOfThisBuild()),
                         [](const ::testing::TestParamInfo<Timings>& info) {
                             return info.param == Timings::Fast ? "Fast" : "Device";
                         });

} // namespace
