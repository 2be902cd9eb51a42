// The update device object against the synthesizer on the simulated bus,
// whose vendor requests a small boot-loader stand-in answers.
#include "installer/update/TalvoCRC.h"
#include "installer/update/TalvoDeviceInterface.h"
#include "installer/update/tests/BootLoaderStub.h"
#include "installer/usbclient/testing/SynthesizerOnBus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

using namespace platform;
using namespace platform::usb;
using installer::test::BootLoaderStub;

namespace {

class TalvoDeviceInterfaceTest : public ::testing::Test, public installer::test::SynthesizerOnBus<BootLoaderStub> {
protected:
    std::shared_ptr<BootLoaderStub>& loader = vendor;
    std::shared_ptr<sim::Synthesizer> synth = MakeSynth();
    DeviceId id = bus.Plug(synth, bus.RootHub(), 1);

    TalvoDeviceInstanceInfo Record(uint64_t location) const
    {
        TalvoDeviceInstanceInfo info{};
        info.uniqueLocationID = location;
        return info;
    }

    TalvoDeviceInstanceInfo Record() const { return Record(Location(id)); }

    // Every test's device object has ended its client by now.
    void TearDown() override { ExpectNothingLeaked(); }
};

TEST(TalvoCRCTest, CheckValueOfTheSwappedModbusCrc)
{
    const char* text = "123456789";
    EXPECT_EQ(TalvoCRC::updateCRC16(reinterpret_cast<const uint8_t*>(text), 9, 0xFFFF), 0x374B);
}

TEST_F(TalvoDeviceInterfaceTest, OpensTheDeviceAtItsLocationInUpdateMode)
{
    {
        TalvoDeviceInterface device(Record());
        ASSERT_TRUE(device.OpenDevice());
        EXPECT_TRUE(device.IsInBIOS());
        EXPECT_EQ(device.GetBIOSRevision(), 600);
        EXPECT_EQ(device.GetDeviceInstance().uniqueLocationID, Location(id));
        uint64_t out = 0, outErr = 0, in = 0, inErr = 0;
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
    TalvoDeviceInterface device(Record(0x14900000));
    bus.SetCapture(true);
    EXPECT_FALSE(device.OpenDevice());
    EXPECT_FALSE(device.BootToBIOS());
    for (const CapturedTransfer& t : bus.Captured())
        EXPECT_NE(t.setup.bmRequestType & 0x60, 0x40) << "no vendor request";
}

TEST_F(TalvoDeviceInterfaceTest, FailedRequestsShowInTheStatistics)
{
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());
    bus.InjectFault(id, 0, Fault::Stall(1));
    uint8_t block[96];
    EXPECT_TRUE(device.ReadDeviceInformationBlock(false, block, sizeof block)); // the next try succeeds
    uint64_t out = 0, outErr = 0, in = 0, inErr = 0;
    EXPECT_TRUE(device.GetIOStatistics(out, outErr, in, inErr));
    EXPECT_EQ(outErr + inErr, 1u);
}

TEST_F(TalvoDeviceInterfaceTest, CompareFlashBankByCrc)
{
    std::vector<uint8_t> image(32768);
    std::iota(image.begin(), image.end(), uint8_t(7));
    loader->Bank(150) = image;
    std::vector<uint8_t> other = image;
    other[100] ^= 1;

    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());
    EXPECT_TRUE(device.CompareFlashBank(150, image.data()));
    EXPECT_FALSE(device.CompareFlashBank(150, other.data()));
    const size_t sent = loader->commands.size();
    EXPECT_FALSE(device.CompareFlashBank(127, image.data()));
    EXPECT_EQ(loader->commands.size(), sent);
}

TEST_F(TalvoDeviceInterfaceTest, OldBootLoaderReportsCrcZero)
{
    loader->revision = 256;
    std::vector<uint8_t> image(32768, 0x5A);
    loader->Bank(150) = image;
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());
    EXPECT_FALSE(device.CompareFlashBank(150, image.data()));
    EXPECT_EQ(loader->Count('s'), 0u);
}

TEST_F(TalvoDeviceInterfaceTest, CompletionMark)
{
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());
    EXPECT_FALSE(device.IsFirmwareMarkedComplete()); // erased flash reads 0xFF
    ASSERT_TRUE(device.MarkUpdateComplete());
    EXPECT_TRUE(device.IsFirmwareMarkedComplete());
    EXPECT_EQ(loader->Bank(191)[1], 0xFF);
    ASSERT_TRUE(device.MarkUpdateInProgress());
    EXPECT_FALSE(device.IsFirmwareMarkedComplete());
}

TEST_F(TalvoDeviceInterfaceTest, DeviceInformationBlockCopies)
{
    for (unsigned bank : {129u, 255u})
        for (size_t i = 0; i < 96; ++i)
            loader->Bank(bank)[32672 + i] = uint8_t(bank + i);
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
        EXPECT_EQ(block[95], uint8_t(c.bank + 95));
    }
    const size_t sent = loader->commands.size();
    uint8_t big[97];
    EXPECT_FALSE(device.ReadDeviceInformationBlock(false, big, 95));
    EXPECT_FALSE(device.ReadDeviceInformationBlock(false, big, 97));
    EXPECT_EQ(loader->commands.size(), sent);
}

TEST_F(TalvoDeviceInterfaceTest, InformationBlockInNormalOperation)
{
    loader->updateMode = false;
    loader->Bank(255)[32672] = 'T';
    loader->Bank(255)[32672 + 95] = 'z';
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
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());
    std::vector<uint8_t> data(64, 0x3C);
    EXPECT_FALSE(device.WriteDeviceMemory(200, 0, 64, data.data()));
    EXPECT_EQ(loader->Count('w'), 0u);

    ASSERT_TRUE(device.EraseFlashBankPair(200));
    ASSERT_TRUE(device.WriteDeviceMemory(201, 32704, 64 - 32, data.data()));
    EXPECT_EQ(loader->Bank(201)[32704], 0x3C);
    EXPECT_FALSE(device.WriteDeviceMemory(201, 32704, 32, data.data())); // once per erase
    std::vector<uint8_t> blank(32, 0xFF);
    const size_t written = loader->Count('w');
    EXPECT_TRUE(device.WriteDeviceMemory(200, 0, 32, blank.data())); // blank blocks are not sent
    EXPECT_EQ(loader->Count('w'), written);
}

TEST_F(TalvoDeviceInterfaceTest, ShowScreenWithTheLedOffDuringTheTransfer)
{
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.OpenDevice());
    std::vector<uint8_t> picture(640, 0);
    picture[0] = 0x81;
    picture[639] = 0x18;
    ASSERT_TRUE(device.ShowScreen(picture.data()));
    ASSERT_GE(loader->commands.size(), 4u);
    const auto& c = loader->commands;
    const size_t first = c.size() - 4; // LED off, two changed blocks, show, LED on
    EXPECT_EQ(c[first - 1][0], 'y');
    EXPECT_EQ(c[first][0], 'u');
    EXPECT_EQ(c[first + 1][0], 'u');
    EXPECT_EQ(c[first + 2][0], 'z');
    EXPECT_EQ(c[first + 3][0], 'Y');
    EXPECT_TRUE(loader->progressLed);
    EXPECT_EQ(loader->Bank(0)[0x7300], 0x81);
    EXPECT_EQ(loader->Bank(0)[0x7300 + 3 * 256 + 159], 0x18);

    // The same picture again sends no block and no show.
    ASSERT_TRUE(device.ShowScreen(picture.data()));
    EXPECT_EQ(loader->displayShows, 1u);
    EXPECT_EQ(loader->Count('u'), 2u);
}

TEST_F(TalvoDeviceInterfaceTest, BootToBIOSFromNormalOperationWithoutOpening)
{
    loader->updateMode = false;
    TalvoDeviceInterface device(Record());
    ASSERT_TRUE(device.BootToBIOS());
    EXPECT_TRUE(loader->updateMode);
    EXPECT_FALSE(device.tc_isOpen());
    EXPECT_TRUE(log.Contains("Talvo Device BOOT request result: okay"));

    // The device comes back under the same location, now in update mode.
    bus.Step(2);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    ASSERT_TRUE(device.OpenDevice());
    EXPECT_TRUE(device.IsInBIOS());
    EXPECT_TRUE(device.BootToNormalOperation());
    EXPECT_FALSE(loader->updateMode);
}

} // namespace
