// Device commands (JV_Dispatch) sent from user space: through the control
// client (no calling client) and through the driver request Req_Dispatch of
// the audio and audio-server clients.
#include "drivers/kernel/driver/DriverData.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"
#include "drivers/kernel/driver/tests/UserSpaceConnections.h"

#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/system/Log.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <cstring>
#include <memory>
#include <string>

using namespace kerneldrivertest;
using platform::usb::DeviceId;
namespace test = platform::iokit::test;

namespace {

// Each test here talks to a driver service that has matched a simulated synthesizer, over three
// connections opened by one client task. A command record is built by Command, sent by Control or
// Streaming, and overwritten with the driver's answer, so the checks read the same record that was
// sent. Some tests also look past the connections into QvDevice and its DriverSM, to see whether
// an answer agrees with the state the driver holds.
class DeviceCommandTest : public ::testing::Test {
protected:
    DriverBus b;
    DeviceId id = 0;
    QvKernelDeviceTalvo* service = nullptr;
    io_service_t entry = 0;
    task_t task = nullptr;
    io_connect_t ctrl = 0, audio = 0, server = 0;

    void SetUp() override
    {
        // Plugging comes first, because the service is looked up on the nub that belongs to the id
        // returned by the bus.
        id = b.bus.Plug(std::make_shared<sim::Synthesizer>(), b.bus.RootHub(), 1);
        service = ServiceOn(b.Nub(id));
        ASSERT_NE(service, nullptr);
        // The matching call uses up the dictionary, but the service reference it returns belongs
        // to the fixture and is given back in TearDown.
        entry = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass));
        task = test::CreateTask("client");
        ASSERT_EQ(IOServiceOpen(entry, test::TaskPort(task), UCT_CTRL, &ctrl), kIOReturnSuccess);
        ASSERT_EQ(IOServiceOpen(entry, test::TaskPort(task), UCT_AUDIO, &audio), kIOReturnSuccess);
        ASSERT_EQ(IOServiceOpen(entry, test::TaskPort(task), UCT_AUDIOSERVER, &server), kIOReturnSuccess);
    }
    void TearDown() override
    {
        // The connections go first, while the task that opened them still exists.
        for (io_connect_t c : {ctrl, audio, server})
            (void)IOServiceClose(c); // a test may have closed it already
        EXPECT_EQ(IOObjectRelease(entry), KERN_SUCCESS);
        test::ReleaseTask(task);
    }
    // The record starts zeroed, so a word that is not passed here is sent as 0. Commands with more
    // arguments, or with 16-bit or byte fields, fill in the rest of the record after this call.
    static JV_Dispatch Command(uint32_t code, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0)
    {
        JV_Dispatch c{};
        c.words[0] = code;
        c.words[1] = w1;
        c.words[2] = w2;
        c.words[3] = w3;
        return c;
    }
    // Sends the record as both input and output structure of method 0 and copies the output back
    // whatever the result is, so that a refused command's record can be checked too. The output
    // buffer starts as a copy of the input: if nothing is written to it, the caller sees its own
    // words again.
    IOReturn Control(JV_Dispatch& c)
    {
        IOByteCount outSize = sizeof c;
        JV_Dispatch out = c;
        IOReturn r = IOConnectMethodStructureIStructureO(ctrl, 0, sizeof c, &outSize, &c, &out);
        c = out;
        return r;
    }
    // Through Req_Dispatch of the audio (selector 0) or audio-server client.
    IOReturn Streaming(io_connect_t client, JV_Dispatch& c)
    {
        // The command travels inside a larger request record. Only the embedded command is handed
        // back, so a status kept elsewhere in the outer record is not visible to the callers of
        // this helper.
        OSXDispatch r{};
        r.iReq = Req_Dispatch;
        r.body.dispatch = c;
        OSXDispatch out = r;
        size_t outSize = sizeof out;
        // The selector follows from comparing the handle with the audio connection: that one takes
        // 0, and any other handle is treated as the audio-server connection, which takes 6.
        IOReturn result = IOConnectCallStructMethod(client, client == audio ? 0 : 6, &r, sizeof r, &out, &outSize);
        c = out.body.dispatch;
        return result;
    }
};

TEST_F(DeviceCommandTest, PlainCommandsAnswerInTheRecord)
{
    // A refused row expects word 1 back as it was sent. Successful rows mostly send something
    // other than the answer, so that the driver must have written it: EJV_IsUSB2Device sends 9 and
    // gets 0. The multiplication is done in 32 bits: 5 gives 20, while 0x40000000 times 4 is 2 to
    // the power 32 and wraps to 0.
    struct Case {
        uint32_t code, w1;
        IOReturn result;
        uint32_t answer; // word 1 afterwards
    } cases[] = {
        {EJV_Nop0, 7, kIOReturnSuccess, 7},
        {EJV_Nop1, 7, kIOReturnSuccess, 7},
        {6, 7, kIOReturnBadArgument, 7},
        {77, 7, kIOReturnBadArgument, 7},
        {1000, 7, kIOReturnBadArgument, 7},
        {EJV_Answer3, 0, kIOReturnSuccess, 3},
        {EJV_MultiplyBy4, 0x40000000, kIOReturnSuccess, 0},
        {EJV_MultiplyBy4, 5, kIOReturnSuccess, 20},
        {EJV_Answer8, 0, kIOReturnSuccess, 8},
        {EJV_Answer12, 0, kIOReturnSuccess, 12},
        {EJV_GetClockSourceSetting, 3, kIOReturnBadArgument, 3},
        {EJV_GetDriverVersion, 0, kIOReturnSuccess, kDriverVersionWord},
        {EJV_IsUSB2Device, 9, kIOReturnSuccess, 0},
        {EJV_GetHogID, 0, kIOReturnSuccess, uint32_t(-1)},
        {EJV_SetFootSwitchMode, 7, kIOReturnBadArgument, 7},
        {EJV_GetSerialNumberString, 7, kIOReturnBadArgument, 7},
    };
    for (const Case& k : cases) {
        JV_Dispatch c = Command(k.code, k.w1);
        EXPECT_EQ(Control(c), k.result) << k.code;
        // The code in word 0 must survive both success and refusal.
        EXPECT_EQ(c.words[0], k.code);
        EXPECT_EQ(c.words[1], k.answer) << k.code;
    }

    // These commands answer in more than one word or as text. Their arguments are sent as 0, so a
    // nonzero value read back comes from the driver.
    JV_Dispatch c = Command(EJV_GetChannelSettings);
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    EXPECT_EQ(c.words[1], 44100u);
    EXPECT_EQ(c.words[2], 6u);
    c = Command(EJV_GetDeviceName);
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    // Text answers start at byte 4, directly behind the four bytes of the command code.
    EXPECT_STREQ(reinterpret_cast<char*>(c.bytes + 4), "Morvex Talvo ZN");
    c = Command(EJV_GetDriverVersionString);
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    EXPECT_STREQ(reinterpret_cast<char*>(c.bytes + 4), "v3.3.2.b.1");
    c = Command(EJV_GetDeviceIDs);
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    EXPECT_EQ(c.halves[5], kMorvexVendorID); // idVendor at record byte 10
    // The index 2 goes in word 2. Word 3 is sent as 0, so the 2 found there afterwards is the
    // driver's answer.
    c = Command(EJV_GetRouting, 0, 2);
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    EXPECT_EQ(c.words[3], 2u); // an output index past the two routings
}

TEST_F(DeviceCommandTest, ExclusiveOwnershipNeedsACallingClient)
{
    // The control connection supplies no client that could become the owner, so the claim is
    // refused and word 1 keeps the 1 that was sent.
    JV_Dispatch c = Command(EJV_SetInputsExclusive, 1);
    EXPECT_EQ(Control(c), kIOReturnNotOpen);
    EXPECT_EQ(c.words[1], 1u);

    // A claim takes the inputs from any other owner; a release by anybody
    // clears them.
    struct Step {
        // The steps build on each other and must stay in this order. The server claims the inputs
        // and audio reads 0, since the answer tells whether the asker is the owner. Audio then
        // takes them over and the server reads 0. The server's release, although it is not the
        // owner, leaves audio reading 0 as well. The last two steps make audio the owner of the
        // outputs, which the closing check below relies on.
        io_connect_t* client;
        uint32_t code, w1, answer;
    } steps[] = {
        {&server, EJV_SetInputsExclusive, 1, 1}, {&audio, EJV_GetInputsExclusive, 0, 0},
        {&audio, EJV_SetInputsExclusive, 1, 1},  {&server, EJV_GetInputsExclusive, 0, 0},
        {&server, EJV_SetInputsExclusive, 0, 0}, {&audio, EJV_GetInputsExclusive, 0, 0},
        {&audio, EJV_SetOutputsExclusive, 1, 1}, {&audio, EJV_GetOutputsExclusive, 0, 1},
    };
    for (const Step& s : steps) {
        c = Command(s.code, s.w1);
        EXPECT_EQ(Streaming(*s.client, c), kIOReturnSuccess) << s.code;
        EXPECT_EQ(c.words[1], s.answer) << s.code;
    }
    // Closing the owner gives the outputs up.
    DriverSM* sm = service->getDevice()->getDriverSM();
    // Checked before the close, so that the 0 read afterwards can only come from giving up an
    // ownership that existed.
    EXPECT_NE(sm->mOutputsExclusiveOwner.load(), 0u);
    EXPECT_EQ(IOServiceClose(audio), KERN_SUCCESS);
    // The handle is used up; clearing it keeps TearDown from closing the same connection a second
    // time.
    audio = 0;
    EXPECT_EQ(sm->mOutputsExclusiveOwner.load(), 0u);
}

TEST_F(DeviceCommandTest, RefusalsShowDifferentlyPerClient)
{
    // The audio client answers success and shows the refusal only in the
    // record; the audio-server client answers the dispatcher's result.
    JV_Dispatch c = Command(EJV_GetClockSourceSetting, 3);
    EXPECT_EQ(Streaming(audio, c), kIOReturnSuccess);
    EXPECT_EQ(c.words[0], uint32_t(EJV_GetClockSourceSetting));
    // The record has to be built again, since Streaming replaced it with the audio client's
    // answer.
    c = Command(EJV_GetClockSourceSetting, 3);
    EXPECT_EQ(Streaming(server, c), kIOReturnBadArgument);
    EXPECT_EQ(c.words[0], uint32_t(EJV_GetClockSourceSetting));
}

TEST_F(DeviceCommandTest, StateChangesCarryOnlyWhatTheirRowGives)
{
    // The audio client's ID is asked for first, because it is the sender expected in the changes
    // that this client causes.
    OSXDispatch idRequest{};
    idRequest.iReq = Req_getDriverClientID;
    size_t idSize = sizeof idRequest;
    OSXDispatch idReply = idRequest;
    ASSERT_EQ(IOConnectCallStructMethod(audio, 0, &idRequest, sizeof idRequest, &idReply, &idSize),
              kIOReturnSuccess);
    const uint64_t audioID = idReply.result64();
    // An ID of 0 would look the same as a change without a sender, and the cases below could no
    // longer tell the two apart.
    ASSERT_NE(audioID, 0u);

    StateChanges changes;
    changes.Listen(service);
    // This request goes through the audio client too, yet its change is expected with sender 0:
    // naming the sender depends on the kind of change and not on the connection used.
    const auto configure = [&] {
        OSXDispatch r{};
        r.iReq = Req_ConfigureDevice;
        OSXDispatch out = r;
        size_t outSize = sizeof out;
        return IOConnectCallStructMethod(audio, 0, &r, sizeof r, &out, &outSize);
    };
    // The firmware-update case has to stay last. Once that mode is entered, the clock-source,
    // output-mode and configure requests of the other rows are refused and would produce no
    // change.
    struct Case {
        const char* name;
        uint32_t code;
        std::function<IOReturn()> send;
        uint64_t sender;
    } cases[] = {
        // The clock-source and output-mode changes name the client that asked,
        // so that it can tell its own change from another client's.
        {"clock source", STC_SampleCkSrcChanged,
         [&] { JV_Dispatch c = Command(EJV_SetClockSource, 1); return Streaming(audio, c); }, audioID},
        {"digital output mode", STC_DigiOutModeChanged,
         [&] { JV_Dispatch c = Command(EJV_SetDigitalOutMode, 1); return Streaming(audio, c); }, audioID},
        {"hog mode", STC_HOGMODECHANGED, [&] { JV_Dispatch c = Command(EJV_SetHogID, 4242); return Control(c); }, 0},
        {"configured", STC_INITCOMPLETE, configure, 0},
        {"firmware update", STC_FirmwareUpdateMode,
         [&] { JV_Dispatch c = Command(EJV_EnterFirmwareUpdateMode); return Control(c); }, 0},
    };
    for (const Case& k : cases) {
        // Emptied for each case, so that a change left from an earlier one cannot satisfy the
        // search.
        changes.received.clear();
        ASSERT_EQ(k.send(), kIOReturnSuccess) << k.name;
        // Searching by code lets a command cause further changes, in whatever order, without
        // failing the case.
        const auto it = std::find_if(changes.received.begin(), changes.received.end(),
                                     [&](const JV_StateChange& c) { return c.code == k.code; });
        ASSERT_NE(it, changes.received.end()) << k.name;
        EXPECT_EQ(it->value, 0u) << k.name;
        EXPECT_EQ(it->extra, 0u) << k.name;
        EXPECT_EQ(it->sender.load(), k.sender) << k.name;
    }
}

TEST_F(DeviceCommandTest, FirmwareUpdateModeIsEnteredOnce)
{
    StateChanges changes;
    changes.Listen(service);
    // Both rounds answer success, but only the first may announce the change. Entering the mode
    // again is therefore harmless to the caller and silent for the listeners, which the single
    // received change confirms.
    for (int i = 0; i < 2; ++i) {
        JV_Dispatch c = Command(EJV_EnterFirmwareUpdateMode);
        EXPECT_EQ(Control(c), kIOReturnSuccess);
    }
    ASSERT_EQ(changes.received.size(), 1u);
    EXPECT_EQ(changes.received[0].code, uint32_t(STC_FirmwareUpdateMode));
    // The setters that would reach the device answer their refusal (none
    // answers success for what it did not do).
    for (uint32_t code : {EJV_SetChannelSettings, EJV_SetCpldByte, EJV_SetDigitalOutSelector, EJV_SetClockSource,
                          EJV_SetUSB1Mode, EJV_SetDigitalOutMode}) {
        JV_Dispatch c = Command(code, 1);
        EXPECT_EQ(Control(c), kIOReturnBadArgument) << code;
    }
    // New audio and MIDI connections are refused from now on.
    io_connect_t refused = 0;
    EXPECT_NE(IOServiceOpen(entry, test::TaskPort(task), UCT_AUDIO, &refused), kIOReturnSuccess);
}

// In firmware-update mode no request but the update's own touches the
// device's configuration or stream: a resume or suspend, a new
// configuration, either stage of the stream recovery and a configure
// request are each refused with an error, and the device stays configured
// with its stream stopped, as the update left it.
TEST_F(DeviceCommandTest, FirmwareUpdateModeRefusesWhatWouldTouchTheStreamOrConfiguration)
{
    // The stream has to be running before the mode is entered; otherwise finding it stopped later
    // would prove nothing.
    OSXDispatch r = Request(Req_ConfigureDevice);
    ASSERT_EQ(Call(server, UCT_AUDIOSERVER, r), kIOReturnSuccess);
    QvDevice& d = *service->getDevice();
    ASSERT_TRUE(d.m_bStreamingStarted);
    JV_Dispatch enter = Command(EJV_EnterFirmwareUpdateMode);
    ASSERT_EQ(Control(enter), kIOReturnSuccess);
    ASSERT_FALSE(d.m_bStreamingStarted);
    const JvChannelSettings settings = d.getCurrentSettings();
    // Differs from the current settings in the rate alone, so that a request wrongly accepted
    // shows up as a changed frequency. A device at 44100 is asked for 48000, and one at 48000 is
    // asked for 44100.
    JvChannelSettings other = settings;
    other.iFrequency = settings.iFrequency == 48000 ? 44100 : 48000;

    const auto command = [&](uint32_t code) {
        JV_Dispatch c = Command(code);
        return Control(c);
    };
    // Each request carries the changed settings and a fresh break count, so every row offers the
    // driver something it would act on outside this mode.
    const auto request = [&](uint32_t code) {
        OSXDispatch q = Request(code);
        q.body.settings = other;
        d.mStreamBrokenCount.store(1); // a break the recovery would answer
        return Call(server, UCT_AUDIOSERVER, q);
    };
    // The refusal code depends on the route. Commands through the control client answer
    // kIOReturnBadArgument and requests of the audio server answer kIOReturnNotPrivileged, except
    // for the configure request, which answers kIOReturnError.
    struct Case {
        const char* name;
        std::function<IOReturn()> send;
        IOReturn refusal;
    } const cases[] = {
        {"resume streaming", [&] { return command(EJV_ResumeStreaming); }, kIOReturnBadArgument},
        {"suspend streaming", [&] { return command(EJV_SuspendStreaming); }, kIOReturnBadArgument},
        {"new configuration", [&] { return request(Req_PrepareNewConfigRegular); }, kIOReturnNotPrivileged},
        {"anonymous new configuration", [&] { return request(Req_PrepareNewConfigAnonymous); },
         kIOReturnNotPrivileged},
        {"recovery stage 1", [&] { return request(Req_HandleStreamBroken1); }, kIOReturnNotPrivileged},
        {"recovery stage 2", [&] { return request(Req_HandleStreamBroken2); }, kIOReturnNotPrivileged},
        {"configure", [&] { return request(Req_ConfigureDevice); }, kIOReturnError},
        {"sleep request", [&] { return request(Req_SystemSleep); }, kIOReturnNotPrivileged},
    };
    // The whole state is checked after each request and not once at the end, so that a failure
    // names the request that caused it.
    for (const Case& k : cases) {
        EXPECT_EQ(k.send(), k.refusal) << k.name;
        EXPECT_EQ(d.getDriverSM()->bIsConfigured.load(), 1u) << k.name;
        EXPECT_FALSE(d.m_bStreamingStarted) << k.name;
        EXPECT_EQ(d.getCurrentSettings().iFrequency, settings.iFrequency) << k.name;
        // Matters most for the sleep request: a refused one must not leave the driver marked as
        // suspended.
        EXPECT_FALSE(__atomic_load_n(&service->mpSystemSuspended, __ATOMIC_ACQUIRE)) << k.name;
    }
}

TEST_F(DeviceCommandTest, ChannelSettingsReconfigureTheDevice)
{
    // Command fills only the first three words after the code, so the later arguments are stored
    // by hand. A freshly plugged synthesizer reports 44100, as the plain-command test shows, so
    // 48000 in the shared state proves that the rate was taken over.
    JV_Dispatch c = Command(EJV_SetChannelSettings, 48000, 2);
    c.words[3] = 24;
    c.words[4] = 2;
    c.words[5] = 24;
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    DriverSM* sm = service->getDevice()->getDriverSM();
    EXPECT_EQ(sm->bIsConfigured.load(), 1u);
    EXPECT_EQ(sm->mChannelSettings.iFrequency, 48000u);
    EXPECT_EQ(sm->mChannelSettings.uConfiguration, 0u);
}

TEST_F(DeviceCommandTest, CodecRegistersAndControlRequestsAreBounded)
{
    // The synthesizer has no codec port: the write's failure is answered
    // and the cache keeps only what a device took.
    JV_Dispatch c = Command(EJV_SetWMCodecValues);
    // The code occupies halves 0 and 1, so the arguments start at half 2: codec, register, then
    // the value. Codec 3 and register 21 are the highest pair that is still accepted, as the read
    // below shows.
    c.halves[2] = 3;
    c.halves[3] = 21;
    c.halves[4] = 0x1234;
    EXPECT_NE(Control(c), kIOReturnSuccess);
    c = Command(EJV_GetWMCodecValues);
    c.halves[2] = 3;
    c.halves[3] = 21;
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    EXPECT_EQ(c.halves[4], 0);
    // One step past each limit, then both far beyond. Codecs run from 0 to 3 and registers from 0
    // to 21, so 4 and 22 are the first values refused, each paired with a valid partner to show
    // that both are checked.
    for (auto [codec, reg] : {std::pair{4, 0}, std::pair{0, 22}, std::pair{0xFFFF, 0xFFFF}}) {
        c = Command(EJV_SetWMCodecValues);
        c.halves[2] = uint16_t(codec);
        c.halves[3] = uint16_t(reg);
        EXPECT_EQ(Control(c), kIOReturnBadArgument) << codec << " " << reg;
    }

    // The device descriptor through the command's control-request block.
    c = Command(EJV_DeviceRequest);
    // Copies the low bytes of the value on a little-endian machine, so a two-byte field is written
    // without touching the field after it. The offsets are counted from the start of the record,
    // code included.
    auto put = [&](size_t offset, uint32_t value, size_t bytes) { std::memcpy(c.bytes + offset, &value, bytes); };
    put(132, 64, 4);       // length
    put(136, 0x0100, 2);   // wValue
    put(140, 0x80, 4);     // direction in
    put(152, 6, 4);        // GET_DESCRIPTOR
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    // The data returned by the device starts at byte 4. A USB device descriptor begins with its
    // own length, which is 18.
    EXPECT_EQ(c.bytes[4], 18);
    // Word 33 is byte 132, the field that carried the requested length: 64 was asked for and 18
    // were transferred.
    EXPECT_EQ(c.words[33], 18u); // the transferred length
    // The data area runs from byte 4 up to the length field at byte 132, which makes 128 bytes;
    // 129 is the first length that would overrun it. The other fields are left as in the request
    // just answered.
    put(132, 129, 4);
    EXPECT_EQ(Control(c), kIOReturnBadArgument);
}

TEST_F(DeviceCommandTest, VarnakConfigurationIsCheckedAgainstThePacketSizes)
{
    QvDevice& d = *service->getDevice();
    d.m_DeviceDescriptor.bcdDevice = 1;
    // The refused rows fail for different reasons: too much bandwidth, a combination that does not
    // exist, and channel counts outside the tables. The largest 32-bit count must be caught by the
    // range check as well.
    struct Case {
        uint32_t inChannels, inBits, outChannels, outBits;
        bool withinLimits;
    } cases[] = {
        {8, 16, 8, 16, false}, // 838 + 838 = 1676
        {2, 24, 2, 16, true},  // 348 + 250 = 598, 10 segments
        {7, 24, 0, 16, false}, // impossible combination
        {9, 16, 0, 16, false}, // outside the tables
        {0xFFFFFFFF, 16, 0, 16, false},
    };
    // Opened before the loop, so that it collects the lines of all rows. The count of one further
    // down then shows that only the accepted row got as far as setting a configuration.
    platform::log::Capture log;
    for (const Case& k : cases) {
        JV_Dispatch c = Command(EJV_SetVarnakConfigAndChannelMap, 48000, k.inChannels, k.inBits);
        c.words[4] = k.outChannels;
        c.words[5] = k.outBits;
        // A request within the limits reconfigures the device; either way
        // the record answers the configuration in force.
        EXPECT_EQ(Control(c), k.withinLimits ? kIOReturnSuccess : kIOReturnBadArgument) << k.inChannels;
        // The settings are read anew in each round, because the accepted row changes them for the
        // rows that follow.
        EXPECT_EQ(c.words[1], d.getCurrentSettings().iFrequency);
    }
    EXPECT_TRUE(log.Contains("Varnak: Requested bandwidth in 348, out 250 total 598, totalChannels 4 segments 10"));
    EXPECT_TRUE(log.Contains("Set_Varnak_ConfigAndChannelMap after setVarnakConfigAndChannelMap bIsConfigured=1"));
    EXPECT_EQ(log.Count("Set_Varnak_ConfigAndChannelMap after"), 1u);

    JV_Dispatch c = Command(EJV_GetVarnakDeviceName);
    // Neither side offers a terminator: the record is full of x and the device name full of n. The
    // zero must therefore be written by the command. The name fills bytes 4 to 35, which is 32
    // characters, and byte 36 ends it.
    std::memset(c.bytes + 4, 'x', 200);
    std::memset(d.mVarnakDeviceName, 'n', sizeof d.mVarnakDeviceName);
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    EXPECT_EQ(c.bytes[35], 'n');
    EXPECT_EQ(c.bytes[36], 0);
}

TEST_F(DeviceCommandTest, PeaksAndFirmwareTextAreCopied)
{
    QvDevice& d = *service->getDevice();
    // Every channel gets its own value, negative ones included: channel 0 holds -16 and lands in
    // word 1, channel 31 holds 15 and lands in word 32. A shifted or unsigned copy would show.
    for (int i = 0; i < 32; ++i)
        d.mInputPeaks[i] = i - 16;
    JV_Dispatch c = Command(EJV_ReadInputPeaks);
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    EXPECT_EQ(int32_t(c.words[1]), -16);
    EXPECT_EQ(int32_t(c.words[32]), 15);
    c = Command(EJV_ReadInputPeaks);
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    EXPECT_EQ(c.words[32], 0u); // cleared by the read

    // Output peaks come from the mixing of the attached clients' rings.
    auto ring = std::make_unique<AudioSM>();
    const AudioRingGeometry shape = ring->init(2, 48000);
    // The ring has two interleaved channels, so index 0 is channel 0 of the first frame and index
    // 3 is channel 1 of the second. Each channel has its peak in a different frame, and both must
    // be found.
    ring->mBuffer[0] = 1000;
    ring->mBuffer[3] = 2000;
    // The order matters: the ring is attached, the table then picks up the attached client, the
    // converter is set, and only after that does the output call mix the samples and record their
    // peaks.
    ASSERT_EQ(d.attachStreamingClient(0x77, ring.get(), shape, 1, 64), 0);
    DriverData& table = *d.getDriverData();
    table.rtsCheckAttachClients(0, 0, 0);
    table.setConverters(pcmTo32LSB);
    // Room for two frames of two channels at four bytes a sample, 16 bytes in all.
    uint8_t usb[2 * 2 * 4];
    table.rtsIsocOutput(usb, sizeof usb, 0, 2);
    c = Command(EJV_ReadOutputPeaks);
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    // The peaks are reported eight bits above the ring's samples: 1000 becomes 256000 and 2000
    // becomes 512000.
    EXPECT_EQ(int32_t(c.words[1]), 1000 << 8);
    EXPECT_EQ(int32_t(c.words[2]), 2000 << 8);
    c = Command(EJV_ReadOutputPeaks);
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    EXPECT_EQ(c.words[1], 0u); // cleared by the read
    // The device was given a plain pointer to the ring, which this test owns, so it must let go
    // before the ring is freed at the end.
    EXPECT_TRUE(d.detachStreamingClient(0x77));

    // Four bytes precede the text, so the 16 copied bytes hold twelve characters of it, ending in
    // 9. The answer keeps the first eleven.
    std::memcpy(d.mFirmwareVersionReply, "\x0F\x03\x00\x00V1.23.456789ABC", 16);
    c = Command(EJV_GetFirmwareVersionString);
    // Filling bytes 4 to 19 beforehand shows that the command clears what the text does not use:
    // eleven characters end at byte 14, and bytes 15 to 19 must be zero.
    std::memset(c.bytes + 4, 0x55, 16);
    ASSERT_EQ(Control(c), kIOReturnSuccess);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.bytes + 4)), "V1.23.45678");
    for (int i = 15; i < 20; ++i)
        EXPECT_EQ(c.bytes[i], 0) << i;
}

} // namespace
