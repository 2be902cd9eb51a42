// The synthesizer's vendor protocol as a host drives it over the bus's control
// path: requests and their answers in both modes, the restarts between them,
// flash erase/write/read, the reply polling, the display, name and serial.
#include "sim/talvo/VendorProtocol.h"

#include "drivers/common/TalvoSerialField.h"
#include "platform/system/HostClock.h"
#include "platform/usb/Bus.h"
#include "platform/usb/IOUSBDevice.h"
#include "platform/usb/USBFamily.h"
#include "platform/usb/UserDevice.h"
#include "sim/talvo/FlashContent.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace platform;
using namespace platform::usb;
using namespace sim;
using namespace sim::vendor;

namespace {

using Bytes = std::vector<uint8_t>;

// Fills a block so that a test can tell it from another: the first byte is the seed itself, and
// the step of 7 gives 32 different values, such as 0x5A, 0x61, 0x68 for seed 0x5A.
Bytes Block(uint8_t seed)
{
    Bytes b(kBlockSize);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// Takes the head by value, so a shared constant such as the acknowledge bytes can be extended
// without being changed.
Bytes Cat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// One control request with its expected outcome. The length asked for or sent is the size of data,
// and an empty replyPrefix means that the answer's bytes are not compared.
struct RequestCase {
    const char* what;
    uint8_t type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    Bytes data; // OUT: the bytes sent; IN: a buffer of the asked length
    Status status;
    Bytes replyPrefix; // IN: the first bytes of the answer
};

class VendorProtocolTest : public ::testing::Test {
protected:
    clock::ScopedVirtual vt{7'000'000'000};
    Bus bus;
    std::shared_ptr<Synthesizer> synth = std::make_shared<Synthesizer>();
    std::shared_ptr<VendorProtocol> device;
    // 0 means that nothing has been plugged in yet. A restart gives the device a new id, so a test
    // must store that one here before it sends more requests or calls Start again.
    DeviceId id = 0;
    FactoryContent factory;

    // Plugs the synthesizer in with the factory content; a second call
    // replaces it with a fresh one.
    void Start(VendorOptions options)
    {
        if (id) {
            EXPECT_TRUE(bus.Unplug(id));
            synth = std::make_shared<Synthesizer>();
        }
        device = VendorProtocol::Install(*synth, std::move(options));
        // The flash is filled before the device is plugged in, so the first request already finds
        // the content. A test that changes factory has to do so before it calls Start.
        device->WithFlash([this](FlashMemory& f) { factory.WriteTo(f); });
        id = bus.Plug(synth, bus.RootHub(), 1);
        ASSERT_NE(id, 0u);
    }
    // The default revision 530 is 0x0212, which the revision command answers as the bytes 0x02,
    // 0x12.
    void StartFast(bool inBootLoader, uint16_t revision = 530)
    {
        VendorOptions o;
        o.timings = VendorTimings::Fast();
        o.startInBootLoader = inBootLoader;
        o.bootLoaderRevision = revision;
        Start(o);
    }

    // Sends one control request whose length is the size of data, so a caller asks for 16 bytes by
    // passing a buffer of 16. The same buffer is the source of an OUT and the destination of an
    // IN; an empty one goes as a null pointer with length 0.
    Status Raw(uint8_t type, uint8_t request, uint16_t value, uint16_t index, Bytes& data)
    {
        return bus.DeviceRequest(id, {type, request, value, index, uint16_t(data.size())},
                                 data.empty() ? nullptr : data.data(), nullptr, 50, 50);
    }
    Status Out(uint16_t index, Bytes data) { return Raw(kOutRequestType, kSetCur, 0, index, data); }
    Status In(uint16_t index, Bytes& buffer) { return Raw(kInRequestType, kGetCur, 0, index, buffer); }
    Bytes InBytes(uint16_t index, size_t length)
    {
        // Filled with 0xCD, so that bytes the device does not write are not mistaken for zeros in
        // the answer.
        Bytes b(length, 0xCD);
        EXPECT_EQ(In(index, b), status::kSuccess) << "index " << index;
        return b;
    }

    // Polls the boot loader's reply once per frame until its first byte is no
    // longer 0xFF; `polls` counts the polls that found no reply.
    Bytes PollReply(size_t length, int* polls = nullptr, int limit = 5000)
    {
        for (int n = 0; n < limit; ++n) {
            // While the loader works, the poll itself succeeds and carries kNoReply in its first
            // byte; a poll that is refused is reported as a failure by InBytes.
            Bytes r = InBytes(kBootReply, length);
            if (r[0] != kNoReply) {
                if (polls)
                    *polls = n;
                return r;
            }
        }
        ADD_FAILURE() << "no reply";
        return {};
    }
    Bytes Command(Bytes command, size_t replyLength)
    {
        EXPECT_EQ(Out(kBootCommand, command), status::kSuccess);
        return PollReply(replyLength);
    }
    // Reads one block through the boot loader. The address goes as bank, high byte, low byte, so
    // offset 0x0100 is sent as 0x01, 0x00. The 34 reply bytes are two acknowledge bytes and 32 of
    // data, and the data alone is returned.
    Bytes ReadBlock(int bank, uint32_t offset)
    {
        Bytes r = Command({kCmdRead, uint8_t(bank), uint8_t(offset >> 8), uint8_t(offset)}, 34);
        EXPECT_EQ(r[0], kAck0);
        EXPECT_EQ(r[1], kAck1);
        return Bytes(r.begin() + 2, r.end());
    }
    bool WriteBlock(int bank, uint32_t offset, const Bytes& data)
    {
        // Banks from 128 up are flash, those below are RAM, and the loader refuses the write
        // command of the other kind.
        uint8_t command = bank >= 128 ? kCmdWriteFlash : kCmdWriteRam;
        if (Out(kBootCommand, Cat({command, uint8_t(bank), uint8_t(offset >> 8), uint8_t(offset)}, data)) !=
            status::kSuccess)
            return false;
        return PollReply(4)[0] == kAck0;
    }
    // A 16-byte read in normal operation, data taken on `dataIndex`.
    Bytes ReadNormal(int bank, uint32_t offset, uint16_t dataIndex = kFlashReadData)
    {
        EXPECT_EQ(Out(kFlashReadRequest, {uint8_t(bank), uint8_t(offset >> 8), uint8_t(offset)}), status::kSuccess);
        // The body is empty because the status request in the condition does the waiting: each one
        // takes bus time. After 1000 tries the data is asked for regardless, and a stall is then
        // reported by InBytes.
        for (int n = 0; n < 1000 && InBytes(kFlashReadStatus, 1)[0] != kReadReady; ++n) {
        }
        return InBytes(dataIndex, 16);
    }
    void RunTable(const std::vector<RequestCase>& cases)
    {
        // Copied, because Raw writes the answer into c.data and the table is const.
        for (RequestCase c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(Raw(c.type, c.request, c.value, c.index, c.data), c.status);
            if (!c.replyPrefix.empty()) {
                EXPECT_EQ(Bytes(c.data.begin(), c.data.begin() + long(c.replyPrefix.size())), c.replyPrefix);
            }
        }
    }
    // The device after a restart: the one non-hub device on the bus.
    DeviceId FindDevice() const
    {
        for (DeviceId d : bus.Devices())
            if (auto info = bus.Info(d); info && !info->isHub)
                return d;
        return 0;
    }
};

// ---- Requests and their answers ----------------------------------------------


TEST_F(VendorProtocolTest, NormalOperation)
{
    StartFast(false);
    const Bytes probeAnswer(16, 0); // byte 15 is not the boot-loader mark
    // The rows run in order on one device, so the two rows with nothing asked must stay ahead of
    // the read requests. Reads are 16 bytes and must end inside the bank: 0x7FA0 is accepted,
    // while 0x7FF8 + 16 = 0x8008 goes beyond 0x8000 and stalls. The last rows change one field of
    // a good request at a time: request, value, recipient, type or index.
    const std::vector<RequestCase> cases = {
        {"probe", kInRequestType, kGetCur, 0, kModeProbe, Bytes(16), status::kSuccess, probeAnswer},
        {"read status, nothing asked", kInRequestType, kGetCur, 0, kFlashReadStatus, Bytes(1), status::kSuccess, {0}},
        {"read data, nothing asked", kInRequestType, kGetCur, 0, kFlashReadData, Bytes(16), status::kPipeStalled, {}},
        {"read request bank 255", kOutRequestType, kSetCur, 0, kFlashReadRequest, {255, 0x7F, 0xA0},
         status::kSuccess, {}},
        {"read request RAM bank 20", kOutRequestType, kSetCur, 0, kFlashReadRequest, {20, 0, 0}, status::kSuccess,
         {}},
        {"read request past the bank", kOutRequestType, kSetCur, 0, kFlashReadRequest, {255, 0x7F, 0xF8},
         status::kPipeStalled, {}},
        {"read request of 2 bytes", kOutRequestType, kSetCur, 0, kFlashReadRequest, {255, 0}, status::kPipeStalled, {}},
        {"restart with another byte", kOutRequestType, kSetCur, 0, kRestartToBootLoader, {'u'}, status::kPipeStalled,
         {}},
        {"restart of 2 bytes", kOutRequestType, kSetCur, 0, kRestartToBootLoader, {'U', 'U'}, status::kPipeStalled,
         {}},
        {"boot-loader command", kOutRequestType, kSetCur, 0, kBootCommand, {kCmdRevision, 0, 0, 0},
         status::kPipeStalled, {}},
        {"boot-loader reply", kInRequestType, kGetCur, 0, kBootReply, Bytes(4), status::kPipeStalled, {}},
        {"OUT with GETCUR", kOutRequestType, kGetCur, 0, kFlashReadRequest, {255, 0, 0}, status::kPipeStalled, {}},
        {"IN with SETCUR", kInRequestType, kSetCur, 0, kModeProbe, Bytes(16), status::kPipeStalled, {}},
        {"value not 0", kInRequestType, kGetCur, 1, kModeProbe, Bytes(16), status::kPipeStalled, {}},
        {"to the device", 0xC0, kGetCur, 0, kModeProbe, Bytes(16), status::kPipeStalled, {}},
        {"class request", 0xA1, kGetCur, 0, kModeProbe, Bytes(16), status::kPipeStalled, {}},
        {"unknown index", kInRequestType, kGetCur, 0, 40, Bytes(16), status::kPipeStalled, {}},
    };
    RunTable(cases);
}

TEST_F(VendorProtocolTest, BootLoaderCommandsAndReplies)
{
    StartFast(true);
    // The first 32 bytes of the information block, which the read of bank 129 at 0x7FA0 below must
    // return.
    const Bytes dib = [this] {
        auto b = factory.info.Bytes();
        return Bytes(b.begin(), b.begin() + 32);
    }();
    // Taken straight from the flash as the expected value. It stays right during the table because
    // no row writes to or erases bank 128.
    const uint16_t crc = device->WithFlash([](FlashMemory& f) { return f.Crc(128); });
    const Bytes ack = {kAck0, kAck1};
    // What a poll finds after a command that is accepted but gives no reply, such as the LED
    // commands.
    const Bytes none = {kNoReply, kNoReply};

    struct Case {
        const char* what;
        Bytes command;
        Status status;
        size_t replyLength;
        Bytes reply; // expected reply (prefix); "none": no reply given
    };
    // Lengths must fit the command: a write is 4 + 32 = 36 bytes, so 35 are refused. Offsets of
    // writes must be multiples of 32, which 0x10 is not, and a read must end inside the bank,
    // which 0x7FF0 + 32 = 0x8010 does not. Erase takes an even number counted from bank 128: 2
    // stands for banks 130 and 131, while 3 is odd and 128 lies past the last bank, 255.
    const std::vector<Case> cases = {
        {"revision", {kCmdRevision, 0, 0, 0}, status::kSuccess, 4, {kAck0, kAck1, 0x02, 0x12}},
        {"bank CRC", {kCmdBankCrc, 128}, status::kSuccess, 4, {kAck0, kAck1, uint8_t(crc >> 8), uint8_t(crc)}},
        {"read block", {kCmdRead, 129, 0x7F, 0xA0}, status::kSuccess, 34, Cat(ack, dib)},
        {"read RAM block", {kCmdRead, 15, 0, 0}, status::kSuccess, 34, Cat(ack, Bytes(32, 0))},
        {"write flash block", Cat({kCmdWriteFlash, 200, 0, 0x20}, Block(1)), status::kSuccess, 4, ack},
        {"write RAM block", Cat({kCmdWriteRam, 0, 0x73, 0x00}, Block(2)), status::kSuccess, 4, ack},
        {"erase pair 130/131", {kCmdErase, 2}, status::kSuccess, 2, ack},
        {"show display", {kCmdShowDisplay}, status::kSuccess, 2, ack},
        {"progress LED on", {kCmdProgressLedOn}, status::kSuccess, 2, none},
        {"progress LED off", {kCmdProgressLedOff}, status::kSuccess, 2, none},
        {"clear LEDs", {kCmdClearLeds}, status::kSuccess, 2, none},
        {"revision of 3 bytes", {kCmdRevision, 0, 0}, status::kPipeStalled, 0, {}},
        {"CRC of a RAM bank", {kCmdBankCrc, 5}, status::kPipeStalled, 0, {}},
        {"read RAM bank 127", {kCmdRead, 127, 0, 0}, status::kSuccess, 34, Cat(ack, Bytes(32, 0))},
        {"read past the bank", {kCmdRead, 129, 0x7F, 0xF0}, status::kPipeStalled, 0, {}},
        {"read offset high byte 0x80", {kCmdRead, 129, 0x80, 0x00}, status::kPipeStalled, 0, {}},
        {"'w' to a RAM bank", Cat({kCmdWriteFlash, 5, 0, 0}, Block(1)), status::kPipeStalled, 0, {}},
        {"'u' to a flash bank", Cat({kCmdWriteRam, 130, 0, 0}, Block(1)), status::kPipeStalled, 0, {}},
        {"'u' to RAM bank 125", Cat({kCmdWriteRam, 125, 0, 0}, Block(1)), status::kSuccess, 4, ack},
        {"write unaligned", Cat({kCmdWriteFlash, 130, 0, 0x10}, Block(1)), status::kPipeStalled, 0, {}},
        {"write of 35 bytes", Bytes{kCmdWriteFlash, 130, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
         status::kPipeStalled, 0, {}},
        {"erase an odd pair", {kCmdErase, 3}, status::kPipeStalled, 0, {}},
        {"erase past the flash", {kCmdErase, 128}, status::kPipeStalled, 0, {}},
        {"unknown command", {'q'}, status::kPipeStalled, 0, {}},
        {"37 bytes", Bytes(37, kCmdShowDisplay), status::kPipeStalled, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Out(kBootCommand, c.command), c.status);
        if (c.status != status::kSuccess)
            continue;
        bus.Step(2); // every piece of work is done by now
        Bytes r = InBytes(kBootReply, c.replyLength);
        EXPECT_EQ(Bytes(r.begin(), r.begin() + long(c.reply.size())), c.reply);
    }

    // Of the requests tried in these tables, the probe is the one answered in both modes; its byte
    // 15 tells them apart.
    const std::vector<RequestCase> others = {
        {"probe", kInRequestType, kGetCur, 0, kModeProbe, Bytes(16), status::kSuccess,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kBootLoaderMark}},
        {"normal-mode read request", kOutRequestType, kSetCur, 0, kFlashReadRequest, {255, 0, 0}, status::kPipeStalled,
         {}},
        {"normal-mode read status", kInRequestType, kGetCur, 0, kFlashReadStatus, Bytes(1), status::kPipeStalled, {}},
        {"normal-mode read data", kInRequestType, kGetCur, 0, kFlashReadData, Bytes(16), status::kPipeStalled, {}},
        {"restart request", kOutRequestType, kSetCur, 0, kRestartToBootLoader, {'U'}, status::kPipeStalled, {}},
        {"command as IN", kInRequestType, kGetCur, 0, kBootCommand, Bytes(4), status::kPipeStalled, {}},
    };
    RunTable(others);
}

TEST_F(VendorProtocolTest, CommandsThatDependOnTheRevision)
{
    struct Case {
        uint16_t revision;
        Bytes command;
        Status status;
        Bytes reply; // empty: none given
    };
    // The rows sit on both sides of each limit: the progress LED commands are refused at 517,
    // taken at 518 and 767 and refused again at 768, and clearing the LEDs is refused at 512 and
    // taken at 513. The revision is sent high byte first, so 0x1234 comes back as 0x12, 0x34.
    const std::vector<Case> cases = {
        {517, {kCmdProgressLedOn}, status::kPipeStalled, {}},
        {518, {kCmdProgressLedOn}, status::kSuccess, {}},
        {767, {kCmdProgressLedOff}, status::kSuccess, {}},
        {768, {kCmdProgressLedOn}, status::kPipeStalled, {}},
        {512, {kCmdClearLeds}, status::kPipeStalled, {}},
        {513, {kCmdClearLeds}, status::kSuccess, {}},
        {256, {kCmdBankCrc, 255}, status::kSuccess, {kAck0, kAck1, 0, 0}}, // old loaders answer CRC 0
        {0, {kCmdRevision, 0, 0, 0}, status::kSuccess, {}},                 // too old to answer at all
        {0x1234, {kCmdRevision, 0, 0, 0}, status::kSuccess, {kAck0, kAck1, 0x12, 0x34}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        StartFast(true, c.revision);
        EXPECT_EQ(Out(kBootCommand, c.command), c.status);
        bus.Step(3);
        Bytes r = InBytes(kBootReply, 4);
        // A refused command and an accepted one without a reply look the same here, four times
        // kNoReply; the status checked above tells them apart.
        if (c.reply.empty())
            EXPECT_EQ(r, Bytes(4, kNoReply));
        else
            EXPECT_EQ(r, c.reply);
    }
}

// ---- Update mode and back ------------------------------------------------------

TEST_F(VendorProtocolTest, RestartIntoTheBootLoaderAndBackReenumerates)
{
    VendorOptions o;
    o.timings = VendorTimings::Fast();
    o.timings.restart = 20;
    // A copy of the normal identity with another product ID, so the host can see from the
    // descriptor which mode came up.
    SynthIdentity loader = synth->Identity();
    loader.idProduct = 0x0F01;
    o.bootLoaderIdentity = loader;
    Start(o);
    // The location follows the port, so it must be the same after the restart, although the device
    // id is new.
    const uint32_t location = bus.Info(id)->locationID;
    EXPECT_NE(InBytes(kModeProbe, 16)[15], kBootLoaderMark);

    ASSERT_EQ(Out(kRestartToBootLoader, {kRestartByte}), status::kSuccess);
    // The device finishes what it does and leaves the bus after the restart time;
    // meanwhile it refuses further requests.
    Bytes probe(16);
    EXPECT_EQ(In(kModeProbe, probe), status::kPipeStalled);
    // 10 frames are short of the 20 set above, so the device is still there; 12 more go past them
    // and it has left.
    bus.Step(10);
    EXPECT_TRUE(bus.IsConnected(id));
    bus.Step(12);
    EXPECT_FALSE(bus.IsConnected(id));
    id = FindDevice();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(bus.Info(id)->locationID, location);
    EXPECT_EQ(bus.Info(id)->ProductID(), 0x0F01);
    EXPECT_EQ(device->Mode(), DeviceMode::BootLoader);
    EXPECT_EQ(InBytes(kModeProbe, 16)[15], kBootLoaderMark);
    EXPECT_EQ(Command({kCmdRevision, 0, 0, 0}, 4), (Bytes{kAck0, kAck1, 0x02, 0x12}));

    ASSERT_EQ(Out(kBootCommand, {kCmdRunFirmware}), status::kSuccess);
    bus.Step(25);
    id = FindDevice();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(bus.Info(id)->ProductID(), kTalvoZNProductID);
    EXPECT_EQ(device->Mode(), DeviceMode::Normal);
    EXPECT_NE(InBytes(kModeProbe, 16)[15], kBootLoaderMark);
    EXPECT_EQ(device->Restarts(), 2u);
}

TEST_F(VendorProtocolTest, WithoutABootLoaderIdentityTheDeviceKeepsItsOwn)
{
    StartFast(false);
    ASSERT_EQ(Out(kRestartToBootLoader, {kRestartByte}), status::kSuccess);
    bus.Step(3);
    id = FindDevice();
    ASSERT_NE(id, 0u);
    // The product ID does not tell the modes apart here: it stays the same while the mode has
    // changed.
    EXPECT_EQ(bus.Info(id)->ProductID(), kTalvoZNProductID);
    EXPECT_EQ(device->Mode(), DeviceMode::BootLoader);
}

// ---- Flash -------------------------------------------------------------------------

TEST_F(VendorProtocolTest, ErasedBlocksTakeDataAndUnerasedOnesShowTheDamage)
{
    StartFast(true);
    const Bytes old = Block(0x5A);
    device->WithFlash([&](FlashMemory& f) {
        // Bank 132 belongs to the next pair and is there to show that the erase of 130 and 131
        // stops short of it.
        for (int bank : {130, 131, 132})
            EXPECT_TRUE(f.Load(bank, 0x100, old));
        return 0;
    });
    const Bytes data = Block(0xA3);

    // Programming only clears bits: over old data the block reads back as the AND.
    ASSERT_TRUE(WriteBlock(130, 0x100, data));
    Bytes anded(kBlockSize);
    // For the first byte, 0x5A & 0xA3 = 0x02.
    for (size_t i = 0; i < anded.size(); ++i)
        anded[i] = old[i] & data[i];
    // Makes sure the two patterns really clash; otherwise the next check could not tell the AND
    // from a plain overwrite.
    EXPECT_NE(anded, data);
    EXPECT_EQ(ReadBlock(130, 0x100), anded);

    // The erase sets the whole pair to 0xFF, not the next pair.
    EXPECT_EQ(Command({kCmdErase, 2}, 2), (Bytes{kAck0, kAck1}));
    EXPECT_EQ(ReadBlock(130, 0x100), Bytes(kBlockSize, 0xFF));
    EXPECT_EQ(ReadBlock(131, 0x100), Bytes(kBlockSize, 0xFF));
    EXPECT_EQ(ReadBlock(132, 0x100), old);

    ASSERT_TRUE(WriteBlock(130, 0x100, data));
    EXPECT_EQ(ReadBlock(130, 0x100), data);
    EXPECT_EQ(device->WithFlash([](FlashMemory& f) { return f.Erases(); }), 1u);

    // RAM takes what is written, erase or not.
    ASSERT_TRUE(WriteBlock(3, 0x40, old));
    ASSERT_TRUE(WriteBlock(3, 0x40, data));
    EXPECT_EQ(ReadBlock(3, 0x40), data);
}

// A cut power loses the command; a cut cable lets the device carry it out,
// but the host hears nothing more until the device is plugged in again.
TEST_F(VendorProtocolTest, ACutLosesTheCommandOrOnlyItsAnswer)
{
    for (const bool losePower : {true, false}) {
        SCOPED_TRACE(losePower ? "power" : "cable");
        StartFast(true);
        const Bytes data = Block(0xA3);
        // Bank 130 is erased first, so a lost write reads as 0xFF and a completed one as the data.
        ASSERT_EQ(Command({kCmdErase, 2}, 2), (Bytes{kAck0, kAck1}));
        // Matches writes to bank 130; the size is tested before c[1] is read, since a command can
        // be a single byte.
        device->CutWhen([](std::span<const uint8_t> c) { return c.size() > 1 && c[0] == kCmdWriteFlash && c[1] == 130; },
                        losePower);
        ASSERT_TRUE(WriteBlock(131, 0x100, data)) << "another bank: no cut";
        EXPECT_NE(Out(kBootCommand, Cat({kCmdWriteFlash, 130, 0x01, 0x00}, data)), status::kSuccess);
        EXPECT_TRUE(device->CutTripped());
        bus.Step(2);
        Bytes reply(4, 0);
        EXPECT_NE(In(kBootReply, reply), status::kSuccess) << "nothing answers after the cut";
        // Looks into the flash directly, because after the cut the host gets no answer over the
        // bus.
        const Bytes written = device->WithFlash([](FlashMemory& f) {
            Bytes out(kBlockSize);
            EXPECT_TRUE(f.Read(130, 0x100, out));
            return out;
        });
        EXPECT_EQ(written, losePower ? Bytes(kBlockSize, 0xFF) : data);

        // Plugged in again (switched on again after the power cut): it answers.
        EXPECT_TRUE(bus.Unplug(id));
        bus.Step(2);
        // After a power cut the device has to be powered up before it is plugged in; after a cable
        // cut it has kept running and plugging in is enough.
        if (losePower)
            device->PowerUp(*synth, true); // EXIT held: its boot loader
        id = bus.Plug(synth, bus.RootHub(), 1);
        ASSERT_NE(id, 0u);
        bus.Step(2);
        EXPECT_EQ(ReadBlock(131, 0x100), data);
    }
}

TEST_F(VendorProtocolTest, BankCrcIsTheSwappedModbusCrc)
{
    const char* check = "123456789";
    // The usual check value of the Modbus CRC for this string is 0x4B37; with its two bytes
    // swapped it is 0x374B.
    EXPECT_EQ(BankCrc(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(check), 9)), 0x374B);

    StartFast(true);
    Bytes bank(FlashMemory::kBankSize, 0xFF);
    // Counts 0 to 255 over the first 256 bytes and leaves the rest 0xFF, so that bytes taken in
    // the wrong order or left out change the result.
    std::iota(bank.begin(), bank.begin() + 256, 0);
    device->WithFlash([&](FlashMemory& f) { return f.Load(200, 0, bank); });
    const uint16_t expected = BankCrc(bank);
    EXPECT_EQ(Command({kCmdBankCrc, 200}, 4), (Bytes{kAck0, kAck1, uint8_t(expected >> 8), uint8_t(expected)}));
}

// ---- Timing and reply polling ----------------------------------------------------

TEST_F(VendorProtocolTest, RepliesComeWhenTheWorkIsDoneAndTheLoaderIsBusyUntilThen)
{
    struct Case {
        const char* what;
        // A pointer to the one timing the row lengthens; the others keep their fast values, so the
        // delay seen comes from this command.
        uint32_t VendorTimings::*duration;
        Bytes command;
        size_t replyLength;
    };
    const std::vector<Case> cases = {
        {"write", &VendorTimings::blockWrite, Cat({kCmdWriteFlash, 254, 0, 0}, Block(9)), 4},
        {"erase", &VendorTimings::pairErase, {kCmdErase, 126}, 2},
        {"read", &VendorTimings::blockRead, {kCmdRead, 128, 0, 0}, 34},
        {"CRC", &VendorTimings::bankCrc, {kCmdBankCrc, 128}, 4},
        {"display", &VendorTimings::displayRefresh, {kCmdShowDisplay}, 2},
        {"revision", &VendorTimings::revision, {kCmdRevision, 0, 0, 0}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VendorOptions o;
        o.timings = VendorTimings::Fast();
        o.timings.*c.duration = 12;
        o.startInBootLoader = true;
        Start(o);

        ASSERT_EQ(Out(kBootCommand, c.command), status::kSuccess);
        // A second command while the first one runs is refused.
        EXPECT_EQ(Out(kBootCommand, {kCmdShowDisplay}), status::kPipeStalled);
        int polls = 0;
        Bytes r = PollReply(c.replyLength, &polls);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0], kAck0);
        // One frame went to the refused command, one poll per frame after it.
        EXPECT_EQ(polls, 12 - 2);
    }
}

TEST_F(VendorProtocolTest, DefaultTimingsMakeHostsPollEraseAndWriteMoreThanOnce)
{
    Start({});
    // With default options the device starts in normal mode, so it is sent to the boot loader
    // first and given its full restart time.
    ASSERT_EQ(Out(kRestartToBootLoader, {kRestartByte}), status::kSuccess);
    bus.Step(VendorTimings{}.restart + 1);
    id = FindDevice();
    ASSERT_EQ(device->Mode(), DeviceMode::BootLoader);

    // Write: the host pauses 5 ms, then polls every 5 ms.
    ASSERT_EQ(Out(kBootCommand, Cat({kCmdWriteFlash, 254, 0, 0}, Block(1))), status::kSuccess);
    bus.Step(5);
    // The default write time outlasts the first pause of 5 frames and ends before the second poll.
    EXPECT_EQ(InBytes(kBootReply, 4)[0], kNoReply);
    bus.Step(5);
    EXPECT_EQ(InBytes(kBootReply, 4)[0], kAck0);

    // Erase: the host pauses 500 ms, then polls every 150 ms.
    ASSERT_EQ(Out(kBootCommand, {kCmdErase, 126}), status::kSuccess);
    bus.Step(500);
    EXPECT_EQ(InBytes(kBootReply, 2)[0], kNoReply);
    bus.Step(150);
    EXPECT_EQ(InBytes(kBootReply, 2), (Bytes{kAck0, kAck1}));
}

TEST_F(VendorProtocolTest, BusThreadServesTheHostWhileTheTestLooksAtTheDevice)
{
    clock::SetSleepAdvances(true); // a waiting request moves the virtual clock on
    StartFast(true);
    bus.Start();
    for (uint32_t b = 0; b < 16; ++b) {
        ASSERT_TRUE(WriteBlock(200, b * kBlockSize, Block(uint8_t(b))));
        const Bytes stored = device->WithFlash([b](FlashMemory& f) {
            auto bank = f.Bank(200);
            // The block is copied out inside the callback, so no view of the flash is kept while
            // the bus thread goes on serving requests.
            return Bytes(bank.begin() + b * kBlockSize, bank.begin() + (b + 1) * kBlockSize);
        });
        EXPECT_EQ(stored, Block(uint8_t(b)));
        EXPECT_EQ(device->Mode(), DeviceMode::BootLoader);
    }
    bus.Stop();
    clock::SetSleepAdvances(false);
}

// ---- Normal-mode reads, name and serial ------------------------------------------

TEST_F(VendorProtocolTest, NameAndSerialReadInEitherModeFromTheInformationBlock)
{
    factory.info.name = "Studio Left";
    factory.info.serial = "DR123456789";
    for (bool inBootLoader : {false, true}) {
        SCOPED_TRACE(inBootLoader);
        StartFast(inBootLoader);
        for (int bank : {flashlayout::kInfoBankB, flashlayout::kInfoBankA}) {
            Bytes dib;
            // The boot loader hands out 32 bytes at a time and normal operation 16, so the 96
            // bytes take three or six reads.
            for (uint32_t off = 0; off < flashlayout::kInfoBlockSize; off += inBootLoader ? 32 : 16) {
                Bytes part = inBootLoader ? ReadBlock(bank, flashlayout::kInfoBlockOffset + off)
                                          : ReadNormal(bank, flashlayout::kInfoBlockOffset + off);
                dib.insert(dib.end(), part.begin(), part.end());
            }
            ASSERT_EQ(dib.size(), 96u);
            EXPECT_STREQ(reinterpret_cast<const char*>(dib.data()), "Studio Left");
            EXPECT_TRUE(dib[64] == 6 || dib[64] == 7);
            char serial[12];
            ASSERT_TRUE(talvoDecodeSerial(dib.data() + 64, serial));
            EXPECT_STREQ(serial, "DR123456789");
            // The burn counter is stored high byte first in bytes 79 and 80.
            EXPECT_EQ(dib[79] << 8 | dib[80], factory.info.burnCounter);
        }
    }
}

TEST_F(VendorProtocolTest, NormalReadDataIsHandedOutOnceOnEitherDataIndex)
{
    StartFast(false);
    const Bytes header = [] {
        auto h = FirmwareHeader(389, "ZNOS 1.0.5");
        return Bytes(h.begin(), h.begin() + 16);
    }();
    // Offset 9 of bank 128: the build bytes lead.
    EXPECT_EQ(ReadNormal(128, 9), header);
    Bytes again(16);
    // The first read took the data, so a second one stalls and the status goes back to 0.
    EXPECT_EQ(In(kFlashReadData, again), status::kPipeStalled);
    EXPECT_EQ(InBytes(kFlashReadStatus, 1)[0], 0);

    // The device link takes the data on the probe's index; the probe answers
    // as before once it was taken.
    EXPECT_EQ(ReadNormal(128, 9, kModeProbe), header);
    EXPECT_EQ(InBytes(kModeProbe, 16), Bytes(16, 0));

    // Until the read is done the status says so.
    VendorOptions slow;
    slow.timings.normalRead = 30;
    Start(slow);
    ASSERT_EQ(Out(kFlashReadRequest, {128, 0, 9}), status::kSuccess);
    // 27 frames and the status request stay below the 30 set above; two more frames and the next
    // request reach it.
    bus.Step(27);
    EXPECT_EQ(InBytes(kFlashReadStatus, 1)[0], 0);
    bus.Step(2);
    EXPECT_EQ(InBytes(kFlashReadStatus, 1)[0], kReadReady);
}

// ---- Display and LEDs ----------------------------------------------------------------

TEST_F(VendorProtocolTest, DisplayShowsThePictureWrittenToBankZeroOnRefresh)
{
    StartFast(true);
    std::array<uint8_t, kDisplayBytes> picture;
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i * 13 + 1);
    for (uint32_t row = 0; row < kDisplayRows; ++row)
        for (uint32_t col = 0; col < 5; ++col) {
            // The picture is packed at 5 * 32 = 160 bytes a row, while the rows in bank 0 start
            // 256 bytes apart. Row 1, column 2 is taken from picture byte 224 and written at
            // kDisplayOffset + 320.
            const uint8_t* src = picture.data() + (5 * row + col) * 32;
            ASSERT_TRUE(WriteBlock(0, kDisplayOffset + 256 * row + 32 * col, Bytes(src, src + 32)));
        }
    EXPECT_EQ(device->Display(), (std::array<uint8_t, kDisplayBytes>{})); // not shown before the refresh
    EXPECT_EQ(Command({kCmdShowDisplay}, 2), (Bytes{kAck0, kAck1}));
    EXPECT_EQ(device->Display(), picture);
    EXPECT_EQ(device->DisplayRefreshes(), 1u);
}

TEST_F(VendorProtocolTest, LedCommands)
{
    StartFast(true);
    EXPECT_FALSE(device->ProgressLed());
    EXPECT_TRUE(device->PanelLeds());
    // The LED commands give no reply, so the state is looked at right after the accepted request,
    // without polling.
    ASSERT_EQ(Out(kBootCommand, {kCmdProgressLedOn}), status::kSuccess);
    EXPECT_TRUE(device->ProgressLed());
    ASSERT_EQ(Out(kBootCommand, {kCmdProgressLedOff}), status::kSuccess);
    EXPECT_FALSE(device->ProgressLed());
    // Switched on again, so that the clear command has a lit progress LED to put out as well as
    // the panel.
    ASSERT_EQ(Out(kBootCommand, {kCmdProgressLedOn}), status::kSuccess);
    ASSERT_EQ(Out(kBootCommand, {kCmdClearLeds}), status::kSuccess);
    EXPECT_FALSE(device->ProgressLed());
    EXPECT_FALSE(device->PanelLeds());
}

} // namespace

// ---- The hosts' paths to the device ------------------------------------------------

namespace {

// A driver holds the device through the kernel family's nub; the installer's
// user-space client still reaches the boot loader with its control requests.
TEST(VendorProtocolHosts, KernelNubAndUserClientBothReachTheBootLoader)
{
    clock::ScopedVirtual vt{9'000'000'000};
    Bus bus;
    USBFamily family{bus};
    auto synth = std::make_shared<Synthesizer>();
    VendorOptions o;
    o.timings = VendorTimings::Fast();
    o.startInBootLoader = true;
    auto device = VendorProtocol::Install(*synth, o);
    const DeviceId id = bus.Plug(synth, bus.RootHub(), 1);

    IOService* driver = OSTypeAlloc(IOService);
    EXPECT_TRUE(driver->init());
    IOUSBDevice* nub = family.Device(id);
    ASSERT_TRUE(nub);
    // The driver holds the nub open until the end of the test; the user client below has to get
    // through in spite of that.
    ASSERT_TRUE(nub->open(driver, kIOServiceSeize));
    uint8_t probe[16] = {};
    IOUSBDevRequest request{kInRequestType, kGetCur, 0, kModeProbe, sizeof probe, probe, 0};
    EXPECT_EQ(nub->DeviceRequest(&request, 50, 50), kIOReturnSuccess);
    EXPECT_EQ(request.wLenDone, 16u);
    EXPECT_EQ(probe[15], kBootLoaderMark);

    UserDevice user(bus, id);
    uint8_t command[4] = {kCmdRevision, 0, 0, 0};
    EXPECT_EQ(user.DeviceRequest({kOutRequestType, kSetCur, 0, kBootCommand, 4}, command, nullptr, 50, 50),
              status::kSuccess);
    // Lets the revision command finish, as the reply is fetched once and not polled.
    bus.Step(2);
    uint8_t reply[4] = {};
    EXPECT_EQ(user.DeviceRequest({kInRequestType, kGetCur, 0, kBootReply, 4}, reply, nullptr, 50, 50),
              status::kSuccess);
    EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{kAck0, kAck1, 0x02, 0x12}));

    // The nub is closed while the driver that opened it still exists; the release then gives back
    // the reference from its allocation.
    nub->close(driver);
    driver->release();
}

} // namespace
