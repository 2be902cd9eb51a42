// The update device object against the simulated synthesizer's vendor
// protocol on the simulated bus.
#include "installer/update/TalvoDeviceInterface.h"
#include "installer/usbclient/testing/SimulatedUsb.h"
#include "sim/talvo/VendorProtocol.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace platform;
using namespace platform::usb;
using namespace installer;

namespace {

// Drives the device object against a simulated synthesizer and judges it from three sides: the
// returned results, the commands captured on the bus, and the flash, display or mode the simulator
// ends up with. Plug comes first in each test, because it sets the id behind Record() and the
// vendor object behind Load and FlashBytes.
class TalvoDeviceInterfaceTest : public ::testing::Test, public installer::test::SimulatedUsb {
protected:
    std::shared_ptr<sim::Synthesizer> synth = std::make_shared<sim::Synthesizer>();
    // Null until Plug runs, and the flash helpers dereference it unchecked.
    std::shared_ptr<sim::VendorProtocol> vendor;
    DeviceId id = 0;

    void Plug(bool bootLoader = true, uint16_t revision = 530)
    {
        sim::VendorOptions options;
        options.timings = sim::VendorTimings::Fast();
        options.startInBootLoader = bootLoader;
        options.bootLoaderRevision = revision;
        // The protocol goes onto the synthesizer before the bus sees it, so the device answers
        // vendor requests from the moment it appears.
        vendor = sim::VendorProtocol::Install(*synth, options);
        id = bus.Plug(synth, bus.RootHub(), 1);
        // Capture starts after the plug, so Commands() holds only what the test causes from here
        // on.
        bus.SetCapture(true);
    }

    TalvoDeviceInstanceInfo Record(uint64_t location) const
    {
        TalvoDeviceInstanceInfo info;
        info.mLocationID = location;
        return info;
    }
    TalvoDeviceInstanceInfo Record() const { return Record(Location(id)); }

    // First bytes of the boot-loader commands sent since the capture began.
    std::vector<uint8_t> Commands() const
    {
        std::vector<uint8_t> codes;
        // 0x41 is a host-to-device vendor request to an interface, so requests that read data back
        // are not counted. A transfer without data has no command byte to collect.
        for (const CapturedTransfer& t : bus.Captured())
            if (t.setup.bmRequestType == 0x41 && t.setup.wIndex == talvo::vendor::kBootCommand && !t.data.empty())
                codes.push_back(t.data[0]);
        return codes;
    }

    size_t Count(uint8_t command) const
    {
        auto codes = Commands();
        return size_t(std::count(codes.begin(), codes.end(), command));
    }

    std::vector<uint8_t> FlashBytes(int bank, uint32_t offset, size_t n)
    {
        std::vector<uint8_t> out(n);
        // The length is not passed, so the vector must already have its final size.
        vendor->WithFlash([&](sim::FlashMemory& f) { return f.Read(bank, offset, out); });
        return out;
    }

    void Load(int bank, uint32_t offset, const std::vector<uint8_t>& bytes)
    {
        // Writes straight into the simulated flash, past the device object and its
        // erase-before-write rule.
        vendor->WithFlash([&](sim::FlashMemory& f) { return f.Load(bank, offset, bytes); });
    }

    // Every test's device object has ended its client by now.
    void TearDown() override { ExpectNothingLeaked(); }
};

TEST_F(TalvoDeviceInterfaceTest, OpensTheDeviceAtItsLocationInUpdateMode)
{
    Plug();
    {
        // The inner scope destroys the device object before the leak check that follows it.
        TalvoDeviceInterface device(Record());
        ASSERT_TRUE(device.OpenDevice());
        EXPECT_TRUE(device.IsInBIOS());
        EXPECT_EQ(device.GetBIOSRevision(), 530);
        EXPECT_EQ(device.GetDeviceInstance().mLocationID, Location(id));
        uint64_t out = 0, outErr = 0, in = 0, inErr = 0;
        // The return value says whether errors were counted, so false is the good result here.
        EXPECT_FALSE(device.GetIOStatistics(out, outErr, in, inErr)); // nothing failed
        EXPECT_EQ(out, 1u);                                            // the revision command
        EXPECT_GE(in, 2u);                                             // the probe and the reply
        device.CloseDevice();
        EXPECT_FALSE(device.IsDeviceOpen());
        EXPECT_FALSE(device.IsInBIOS());
    }
    ExpectNothingLeaked(); // the destructor ended the client
}

TEST_F(TalvoDeviceInterfaceTest, NoDeviceAtTheLocation)
{
    Plug();
    // The synthesizer is plugged in elsewhere, so opening has to fail on the location and not on
    // an empty bus.
    TalvoDeviceInterface device(Record(0x14900000));
    EXPECT_FALSE(device.OpenDevice());
    EXPECT_FALSE(device.BootToBIOS());
    // The mask 0x60 keeps the request type bits: 0x41 and 0xC1 both give 0x40, vendor, while a
    // standard request such as 0x80 gives 0 and is allowed.
    for (const CapturedTransfer& t : bus.Captured())
        EXPECT_NE(t.setup.bmRequestType & 0x60, 0x40) << "no vendor request";
}

TEST_F(TalvoDeviceInterfaceTest, FailedRequestsShowInTheStatistics)
{
    Plug();
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());
    // Injected after OpenDevice, so the single stall hits the block read and not the opening
    // requests.
    bus.InjectFault(id, 0, Fault::Stall(1));
    uint8_t block[96];
    EXPECT_TRUE(device.ReadDeviceInformationBlock(false, block, sizeof block)); // the next try succeeds
    uint64_t out = 0, outErr = 0, in = 0, inErr = 0;
    EXPECT_TRUE(device.GetIOStatistics(out, outErr, in, inErr));
    // The sum is checked so that the test does not depend on which direction met the stall.
    EXPECT_EQ(outErr + inErr, 1u);
}

TEST_F(TalvoDeviceInterfaceTest, CompareFlashBankByCrc)
{
    Plug();
    std::vector<uint8_t> image(32768);
    // The byte values wrap: image[248] is 255 and image[249] is 0.
    std::iota(image.begin(), image.end(), uint8_t(7));
    Load(150, 0, image);
    std::vector<uint8_t> other = image;
    // Flips a single bit, 107 to 106, the smallest difference the compare must notice.
    other[100] ^= 1;

    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());
    EXPECT_TRUE(device.CompareFlashBank(150, image.data()));
    EXPECT_FALSE(device.CompareFlashBank(150, other.data()));
    // A false result could also mean a mismatch, so the unchanged command count is what proves
    // that bank 127 is refused before anything is sent.
    const size_t sent = Commands().size();
    EXPECT_FALSE(device.CompareFlashBank(127, image.data()));
    EXPECT_EQ(Commands().size(), sent);
}

// Such a loader answers every CRC with 0: the bank is read back instead.
TEST_F(TalvoDeviceInterfaceTest, OldBootLoaderComparesByReadingBack)
{
    Plug(true, 256);
    std::vector<uint8_t> image(32768, 0x5A);
    Load(150, 0, image);
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());
    EXPECT_TRUE(device.CompareFlashBank(150, image.data()));
    // The change sits in the last byte, so a read-back that stops short of the full 32768 bytes
    // would miss it.
    image[32767] = 0;
    EXPECT_FALSE(device.CompareFlashBank(150, image.data()));
    EXPECT_EQ(Count('s'), 0u);
}

TEST_F(TalvoDeviceInterfaceTest, CompletionMark)
{
    Plug();
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());
    EXPECT_FALSE(device.IsFirmwareMarkedComplete()); // erased flash reads 0xFF
    ASSERT_TRUE(device.MarkUpdateComplete());
    EXPECT_TRUE(device.IsFirmwareMarkedComplete());
    // The mark is a single 0x00 at the start of bank 191; the byte after it stays erased.
    EXPECT_EQ(FlashBytes(191, 0, 2), (std::vector<uint8_t>{0x00, 0xFF}));
    ASSERT_TRUE(device.MarkUpdateInProgress());
    EXPECT_FALSE(device.IsFirmwareMarkedComplete());
}

TEST_F(TalvoDeviceInterfaceTest, DeviceInformationBlockCopies)
{
    Plug();
    // The bank number seeds the pattern so the two copies differ: bank 129 holds 129 to 224, bank
    // 255 holds 255, 0, 1 and so on to 94. Offset 32672 plus 96 bytes ends exactly at the bank
    // size of 32768.
    for (int bank : {129, 255}) {
        std::vector<uint8_t> block(96);
        std::iota(block.begin(), block.end(), uint8_t(bank));
        Load(bank, 32672, block);
    }
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());

    struct Case {
        bool copyB;
        unsigned bank;
    } cases[] = {{false, 129}, {true, 255}};
    for (const Case& c : cases) {
        uint8_t block[96] = {};
        ASSERT_TRUE(device.ReadDeviceInformationBlock(c.copyB, block, sizeof block));
        EXPECT_EQ(block[0], uint8_t(c.bank));
        // The cast wraps like the pattern does: 255 + 95 = 350 becomes 94.
        EXPECT_EQ(block[95], uint8_t(c.bank + 95));
    }
    const size_t sent = Commands().size();
    // Sized for the larger request, so the buffer covers both wrong lengths. Only exactly 96 is
    // accepted, and the refusal sends no command.
    uint8_t big[97];
    EXPECT_FALSE(device.ReadDeviceInformationBlock(false, big, 95));
    EXPECT_FALSE(device.ReadDeviceInformationBlock(false, big, 97));
    EXPECT_EQ(Commands().size(), sent);
}

TEST_F(TalvoDeviceInterfaceTest, InformationBlockInNormalOperation)
{
    Plug(false);
    Load(255, 32672, {'T'});
    // Marks only the two ends of the block; 32672 + 95 = 32767 is the last byte of the bank.
    Load(255, 32672 + 95, {'z'});
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());
    EXPECT_FALSE(device.IsInBIOS());
    uint8_t block[96] = {};
    ASSERT_TRUE(device.ReadDeviceInformationBlock(true, block, sizeof block));
    EXPECT_EQ(block[0], 'T');
    EXPECT_EQ(block[95], 'z');
}

TEST_F(TalvoDeviceInterfaceTest, WritesNeedAnEraseFirst)
{
    Plug();
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());
    std::vector<uint8_t> data(64, 0x3C);
    EXPECT_FALSE(device.WriteDeviceMemory(200, 0, 64, data.data()));
    EXPECT_EQ(Count('w'), 0u);

    ASSERT_TRUE(device.EraseFlashBankPair(200));
    // The erase named bank 200 but covers the pair, so bank 201 can be written as well.
    ASSERT_TRUE(device.WriteDeviceMemory(201, 32704, 64 - 32, data.data()));
    EXPECT_EQ(FlashBytes(201, 32704, 1)[0], 0x3C);
    // Refused even though the data is identical to what the block already holds.
    EXPECT_FALSE(device.WriteDeviceMemory(201, 32704, 32, data.data())); // once per erase
    std::vector<uint8_t> blank(32, 0xFF);
    // Blank data matches erased flash, so the call succeeds while the count of 'w' commands stays
    // the same.
    const size_t written = Count('w');
    EXPECT_TRUE(device.WriteDeviceMemory(200, 0, 32, blank.data())); // blank blocks are not sent
    EXPECT_EQ(Count('w'), written);
}

TEST_F(TalvoDeviceInterfaceTest, ShowScreenWithTheLedOffDuringTheTransfer)
{
    Plug();
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());
    std::vector<uint8_t> picture(640, 0);
    picture[0] = 0x81;
    picture[639] = 0x18;
    // Drops the commands sent while opening, since the next check compares the whole sequence.
    bus.ClearCapture();
    ASSERT_TRUE(device.ShowScreen(picture.data()));
    // LED off, the two changed blocks, show, LED on.
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{'y', 'u', 'u', 'z', 'Y'}));
    EXPECT_TRUE(vendor->ProgressLed());
    EXPECT_EQ(vendor->Display()[0], 0x81);
    EXPECT_EQ(vendor->Display()[639], 0x18);

    // The same picture again sends no block and no show.
    bus.ClearCapture();
    ASSERT_TRUE(device.ShowScreen(picture.data()));
    // The LED is still switched off and on around a transfer that turns out to be empty.
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{'y', 'Y'}));
}

TEST_F(TalvoDeviceInterfaceTest, BootToBIOSFromNormalOperationWithoutOpening)
{
    Plug(false);
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.BootToBIOS());
    // The request needs no prior OpenDevice and leaves the device object closed.
    EXPECT_FALSE(device.tc_isOpen());
    EXPECT_TRUE(log.Contains("Talvo Device BOOT request result: okay"));

    // The device comes back under the same location, now in update mode.
    bus.Step(5);
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::BootLoader);
    // Zero seconds makes one pass over the run loop without waiting, so callbacks that are already
    // due can run before the device is opened again.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    ASSERT_TRUE(device.OpenDevice());
    EXPECT_TRUE(device.IsInBIOS());
    EXPECT_TRUE(device.BootToNormalOperation());
    // The mode is checked only after the bus has advanced, as with the boot into update mode
    // above.
    bus.Step(5);
    EXPECT_EQ(vendor->Mode(), sim::DeviceMode::Normal);
}

} // namespace
