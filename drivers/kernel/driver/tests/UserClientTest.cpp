// The driver's user clients seen from user space: connections opened on the
// service found by matching, the device state block mapped, driver requests
// and device commands sent through the methods, and a killed client task.
#include "drivers/kernel/driver/DriverData.h"
#include "drivers/kernel/driver/UserClients.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"

#include "platform/iokit/kernel/IOLib.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/system/Log.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>

using namespace kerneldrivertest;
using platform::usb::DeviceId;
namespace test = platform::iokit::test;

namespace {

// Counts and answers the synthesizer's vendor requests of the mixer.
struct MixerRegister : sim::VendorRequestHandler {
    // Byte answered to a register read. The mixer test derives its expected register from it, so
    // changing 0x35 here means reworking that expectation too.
    uint8_t value = 0x35;
    int reads = 0;
    // A refused write falls through to the stall and is not recorded, so `writes` holds the
    // accepted ones.
    bool refuseWrites = false; // the mixer-values write stalls
    std::vector<platform::usb::SetupPacket> writes;
    // Serves two vendor requests and stalls the rest: an IN request 73 answers one byte however
    // large the buffer is, and an OUT request 84 is recorded with its setup packet, which is where
    // the tests look for the mixer values.
    platform::usb::ControlReply OnVendorRequest(sim::Synthesizer&, const platform::usb::SetupPacket& setup,
                                                std::span<uint8_t> data) override
    {
        // The empty check guards the write to data[0]; a read without room for data is stalled and
        // not counted.
        if (setup.IsIn() && setup.bRequest == 73 && !data.empty()) {
            ++reads;
            data[0] = value;
            return platform::usb::ControlReply::Ok(1);
        }
        if (!setup.IsIn() && setup.bRequest == 84 && !refuseWrites) {
            writes.push_back(setup);
            return platform::usb::ControlReply::Ok(0);
        }
        return platform::usb::ControlReply::Stall();
    }
};

// Plugs one simulated synthesizer into a fresh bus for each test and reaches the driver two ways:
// through `entry`, as a user process would, and through `service`, to check the kernel side
// directly. Members are destroyed in reverse order, so the bus, declared first, goes last.
class UserClientTest : public ::testing::Test {
protected:
    DriverBus b;
    std::shared_ptr<sim::Synthesizer> synth = std::make_shared<sim::Synthesizer>();
    std::shared_ptr<MixerRegister> mixer = std::make_shared<MixerRegister>();
    DeviceId id = 0;
    // Borrowed from the bus's registry: the fixture never releases it, and it is valid as long as
    // the device stays plugged.
    QvKernelDeviceTalvo* service = nullptr;
    io_service_t entry = 0;
    task_t task = nullptr;
    // Connections made by Open, which TearDown closes and expects to close successfully. A test
    // that closes a connection itself, or kills its task, must call IOServiceOpen directly, or the
    // second close would fail the test.
    std::vector<io_connect_t> connections;

    void SetUp() override
    {
        // The handler goes in before the plug, so that it is already there for any vendor request
        // sent while the driver starts on the device.
        synth->SetVendorHandler(mixer);
        id = b.bus.Plug(synth, b.bus.RootHub(), 1);
        service = ServiceOn(b.Nub(id));
        ASSERT_NE(service, nullptr);
        // IOServiceGetMatchingService consumes the reference to the matching dictionary, so the
        // dictionary needs no release here. The returned entry does, and TearDown gives it back.
        entry = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass));
        ASSERT_NE(entry, 0u);
        task = test::CreateTask("client");
    }
    void TearDown() override
    {
        for (io_connect_t c : connections) {
            EXPECT_EQ(IOServiceClose(c), KERN_SUCCESS);
        }
        // GoogleTest runs TearDown even when an ASSERT in SetUp has failed, so the entry may still
        // be 0 here.
        if (entry) {
            EXPECT_EQ(IOObjectRelease(entry), KERN_SUCCESS);
        }
        test::ReleaseTask(task);
    }

    // Opens a client of the given type for `owner`, or for the fixture's task when none is given.
    // A failure is reported but does not stop the test: the caller gets 0, and nothing is recorded
    // for TearDown.
    io_connect_t Open(uint32_t type, task_t owner = nullptr)
    {
        io_connect_t connect = 0;
        EXPECT_EQ(IOServiceOpen(entry, test::TaskPort(owner ? owner : task), type, &connect), kIOReturnSuccess);
        if (connect)
            connections.push_back(connect);
        return connect;
    }
    // Maps a memory type into the fixture's task and returns null when the client refuses, so that
    // a refusal can be tested as a null pointer. On refusal *size keeps its former value. The
    // returned address can be read directly by the test, which is what lets it compare the mapping
    // with the driver's own pointer.
    template <class T> T* Map(io_connect_t connect, uint32_t type, mach_vm_size_t* size = nullptr)
    {
        mach_vm_address_t address = 0;
        mach_vm_size_t mapped = 0;
        if (IOConnectMapMemory(connect, type, test::TaskPort(task), &address, &mapped, kIOMapAnywhere) !=
            kIOReturnSuccess)
            return nullptr;
        if (size)
            *size = mapped;
        return reinterpret_cast<T*>(address);
    }
    // One driver request through a client's request method.
    static IOReturn Call(io_connect_t connect, uint32_t selector, OSXDispatch& record, size_t inSize = sizeof(OSXDispatch),
                         size_t outSize = sizeof(OSXDispatch))
    {
        // The reply buffer starts as a copy of the request, so bytes the call doesn't write come
        // back as sent. The reply then replaces the caller's record, which is why tests build the
        // request anew before the next call. The returned output size is dropped, as outSize is a
        // local copy.
        OSXDispatch reply = record;
        IOReturn r = IOConnectCallStructMethod(connect, selector, &record, inSize, &reply, &outSize);
        record = reply;
        return r;
    }
    // Builds a zeroed record with the request code and its first argument word; other arguments
    // are filled in by the caller.
    static OSXDispatch Request(uint32_t code, uint32_t word = 0)
    {
        OSXDispatch r{};
        r.iReq = code;
        r.body.words[0] = word;
        return r;
    }
};

TEST_F(UserClientTest, MappedDeviceStateBlockShowsWhatTheDriverWrote)
{
    io_connect_t audio = Open(UCT_AUDIO);
    mach_vm_size_t size = 0;
    auto* sm = Map<DriverSM>(audio, SMT_DRIVER, &size);
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(size, sizeof(DriverSM));
    EXPECT_EQ(sm->mBlockVersion, kDriverSMBlockVersion);
    EXPECT_EQ(sm->mVendorID, kMorvexVendorID);
    EXPECT_STREQ(sm->mProductName, "Talvo ZN");
    EXPECT_EQ(sm, service->getDevice()->getDriverSM()); // the same block, not a copy

    EXPECT_NE(Map<AudioSM>(audio, SMT_AUDIO_IN, &size), nullptr);
    // Compared with a literal and not with sizeof, so a change to the block's layout fails here
    // even when driver and test are built from the same header.
    EXPECT_EQ(size, 540632u);
    // The output ring is the client's own: created at the first mapping,
    // handed out again at the second.
    auto* out1 = Map<AudioSM>(audio, SMT_AUDIO_OUT);
    auto* out2 = Map<AudioSM>(audio, SMT_AUDIO_OUT);
    ASSERT_NE(out1, nullptr);
    EXPECT_EQ(out1, out2);
    // Types another client serves are refused.
    for (uint32_t type : {0u, uint32_t(SMT_MIDI), uint32_t(SMT_AS_AUDIO_IN), uint32_t(SMT_AS_AUDIO_OUT), 99u})
        EXPECT_EQ(Map<void>(audio, type), nullptr) << type;

    // The audio-server client shares the device state block with the audio client but has an
    // output ring of its own, under its own type: the two rings have different addresses, and the
    // audio client's type is refused.
    io_connect_t server = Open(UCT_AUDIOSERVER);
    EXPECT_EQ(Map<DriverSM>(server, SMT_DRIVER), sm);
    EXPECT_NE(Map<AudioSM>(server, SMT_AS_AUDIO_OUT), out1);
    EXPECT_EQ(Map<void>(server, SMT_AUDIO_OUT), nullptr);
}

TEST_F(UserClientTest, PlainRequestsAnswerInBothClients)
{
    for (uint32_t type : {UCT_AUDIO, UCT_AUDIOSERVER}) {
        io_connect_t c = Open(type);
        // Both clients take the same request record, but their request methods sit at different
        // selectors.
        const uint32_t method = type == UCT_AUDIO ? uint32_t(kAudioMethodCallDriver) : uint32_t(kAudioServerMethodCallDriver);
        OSXDispatch r = Request(Reg_GetUSBversion);
        EXPECT_EQ(Call(c, method, r), kIOReturnSuccess);
        EXPECT_EQ(r.body.words[0], kDriverVersionWord);

        r = Request(Req_getDriverClientID);
        ASSERT_EQ(Call(c, method, r), kIOReturnSuccess);
        EXPECT_NE(r.result64(), 0u);
        if (type == UCT_AUDIOSERVER) {
            // The audio-server client also gives its ID as a scalar through selector 7; both ways
            // must name the same client.
            uint64_t scalar = 0, idOut = 0;
            uint32_t count = 1;
            EXPECT_EQ(IOConnectCallScalarMethod(c, 7, &scalar, 1, &idOut, &count), kIOReturnSuccess);
            EXPECT_EQ(idOut, r.result64());
        }

        r = Request(Req_getConfigStatus);
        EXPECT_EQ(Call(c, method, r), kIOReturnSuccess);
        // The status is a signed IOReturn and the reply word is unsigned, hence the cast.
        EXPECT_EQ(r.body.words[0], uint32_t(service->mConfigureStatus));

        // A record of another size is refused before anything runs.
        r = Request(Reg_GetUSBversion);
        // The first call gives a wrong input size and the second a wrong output size, so each of
        // the two checks is exercised alone.
        EXPECT_EQ(Call(c, method, r, 267), kIOReturnBadArgument);
        EXPECT_EQ(Call(c, method, r, sizeof r, 267), kIOReturnBadArgument);
    }
}

// The version belongs to the service and not to a connection. The server client writes 0x0501
// first; the audio client's later 0x0777 is answered with success yet dropped, so a caller learns
// the version in force only by reading it back.
TEST_F(UserClientTest, HALVersionIsWrittenOnceByTheFirstCaller)
{
    io_connect_t a = Open(UCT_AUDIO);
    io_connect_t s = Open(UCT_AUDIOSERVER);
    OSXDispatch r = Request(Reg_SetHALversion, 0x0501);
    EXPECT_EQ(Call(s, kAudioServerMethodCallDriver, r), kIOReturnSuccess);
    r = Request(Reg_SetHALversion, 0x0777);
    EXPECT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    r = Request(Reg_GetHALversion);
    EXPECT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    EXPECT_EQ(r.body.words[0], 0x0501u);
}

TEST_F(UserClientTest, DeviceInformationComesInChunks)
{
    io_connect_t a = Open(UCT_AUDIO);
    io_connect_t s = Open(UCT_AUDIOSERVER);
    // The driver's own copy, against which the chunks read through the clients are compared.
    const auto* info = reinterpret_cast<const uint8_t*>(service->getAPIDeviceInfoPtr());
    // The word of the request is a chunk index and the chunks are 256 bytes. Index 386 starts at
    // 386 × 256 = 98816 and returns the last 148 bytes, so the information is 98964 bytes long;
    // index 387 would start at 99072, past the end, and is refused.
    struct Case {
        uint32_t index;
        IOReturn result;
        uint32_t count;
    } cases[] = {
        {0, kIOReturnSuccess, 256},
        {386, kIOReturnSuccess, 148},
        {387, kIOReturnBadArgument, 0},
        {0x01000000, kIOReturnBadArgument, 0}, // 256 × index would wrap to offset 0 in 32 bits
        {0xFFFFFFFF, kIOReturnBadArgument, 0},
    };
    for (io_connect_t c : {a, s}) {
        const uint32_t method = c == a ? uint32_t(kAudioMethodCallDriver) : uint32_t(kAudioServerMethodCallDriver);
        for (const Case& k : cases) {
            OSXDispatch r = Request(Req_GetAPIDeviceInfo, k.index);
            EXPECT_EQ(Call(c, method, r), k.result) << k.index;
            // The reply's iReq no longer holds the request code but the number of bytes delivered,
            // 0 on a refusal.
            EXPECT_EQ(r.iReq, k.count) << k.index;
            if (k.count) {
                // The offset is computed in 64 bits, so that the comparison itself cannot wrap for
                // a large index.
                EXPECT_EQ(std::memcmp(r.body.bytes, info + uint64_t(k.index) * 256, k.count), 0) << k.index;
            }
        }
    }
}

// The audio client refuses a code it has no case for, while the audio-server client logs it and
// answers success. Success from the server client therefore doesn't prove that a request was
// carried out; its effect has to be checked separately.
TEST_F(UserClientTest, CodesWithoutACaseDifferPerClient)
{
    io_connect_t a = Open(UCT_AUDIO);
    io_connect_t s = Open(UCT_AUDIOSERVER);
    platform::log::Capture log;
    for (uint32_t code : {0u, 5u, 8u, 14u, 20u, 21u, 48u, 100u}) {
        OSXDispatch r = Request(code);
        EXPECT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnBadArgument) << code;
        r = Request(code);
        EXPECT_EQ(Call(s, kAudioServerMethodCallDriver, r), kIOReturnSuccess) << code;
    }
    // Requests of the other client only.
    OSXDispatch r = Request(Req_GetStreamingState);
    EXPECT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnBadArgument);
    r = Request(Req_OpenAsyncVendorInterface);
    EXPECT_EQ(Call(s, kAudioServerMethodCallDriver, r), kIOReturnSuccess);
    // The server client answered success, but the vendor interface still has no owner: the request
    // had no effect.
    EXPECT_EQ(service->getDevice()->mVendorInterfaceOwner, 0u);
    EXPECT_TRUE(log.Contains("unhandled inStruct->iReq 48"));
}

TEST_F(UserClientTest, ConfigureRequestConfiguresTheDeviceAndOnlyTheAudioClientNotifies)
{
    StateChanges changes;
    // Listening starts before the first request, so the counts below cover the whole test.
    changes.Listen(service);
    io_connect_t a = Open(UCT_AUDIO);
    io_connect_t s = Open(UCT_AUDIOSERVER);
    auto* sm = Map<DriverSM>(a, SMT_DRIVER);
    ASSERT_NE(sm, nullptr);
    // Counts by code, so that other notices sent during configuration don't disturb the
    // expectations.
    auto count = [&](uint32_t code) {
        return std::count_if(changes.received.begin(), changes.received.end(),
                             [&](const JV_StateChange& c) { return c.code == code; });
    };

    OSXDispatch r = Request(Req_ConfigureDevice);
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    EXPECT_EQ(sm->bIsConfigured.load(), 1u);
    EXPECT_EQ(service->mConfigureStatus, kIOReturnSuccess);
    QvDevice& d = *service->getDevice();
    ASSERT_NE(d.m_pcInPipeIsoc, nullptr);
    EXPECT_NE(d.m_pcInPipeIsoc->mUSBPipe, nullptr);
    EXPECT_NE(d.mDecoder, nullptr);
    // In USB audio, alternate setting 0 of a streaming interface carries no data, so a setting
    // above 0 shows that the device itself was switched and not just the driver's state.
    EXPECT_GT(synth->Alternate(2), 0);
    EXPECT_EQ(count(STC_DeviceConfigured), 1);
    EXPECT_EQ(count(STC_INITCOMPLETE), 1);

    // Configuring a device that is already configured is allowed. The device notice comes again,
    // from 1 to 2, but STC_INITCOMPLETE stays at 1, because that one goes out for the audio
    // client's request and not for the server client's.
    r = Request(Req_ConfigureDevice);
    ASSERT_EQ(Call(s, kAudioServerMethodCallDriver, r), kIOReturnSuccess);
    EXPECT_EQ(sm->bIsConfigured.load(), 1u);
    EXPECT_EQ(count(STC_DeviceConfigured), 2);
    EXPECT_EQ(count(STC_INITCOMPLETE), 1);

    // Unconfiguring twice closes everything once.
    service->unconfigureDevice(false);
    EXPECT_EQ(sm->bIsConfigured.load(), 0u);
    // Unconfiguring drops the input pipe object, so a pointer to it must not be kept across this
    // call. The device object itself stays, which is why `d` can still be used.
    EXPECT_EQ(d.m_pcInPipeIsoc, nullptr);
    EXPECT_EQ(synth->Alternate(2), 0);
    service->unconfigureDevice(false);
    EXPECT_EQ(sm->bIsConfigured.load(), 0u);
    // Unconfiguring sends no STC_DeviceConfigured: the count is still that of the two configure
    // requests. Listeners can't learn of it through this code.
    EXPECT_EQ(count(STC_DeviceConfigured), 2);
}

TEST_F(UserClientTest, ControlRequestsCarryTheirBlock)
{
    io_connect_t a = Open(UCT_AUDIO);
    io_connect_t s = Open(UCT_AUDIOSERVER);
    // Builds a control request to the device. The length field works both ways: it holds the bytes
    // asked for on the way in and the bytes that arrived on the way out.
    auto block = [](uint32_t direction, uint32_t type, uint8_t request, uint16_t value, uint32_t length) {
        OSXDispatch r = Request(Req_stdOrVendorRequest);
        r.body.control.direction = direction;
        r.body.control.type = type;
        r.body.control.recipient = kRecipientDevice;
        r.body.control.bRequest = request;
        r.body.control.wValue = value;
        r.body.control.length = length;
        // Filled with a pattern, so that the descriptor bytes checked below must have come from
        // the device and can't be leftovers of a zeroed record.
        std::memset(r.body.control.data, 0xAA, sizeof r.body.control.data);
        return r;
    };
    // The device descriptor, asked for 128 bytes: 18 arrive.
    OSXDispatch r = block(kDirectionIn, kLevelStandard, 6, 0x0100, 128);
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    EXPECT_EQ(r.body.control.length, 18u);
    EXPECT_EQ(r.body.control.data[0], 18);
    EXPECT_EQ(r.body.control.data[1], 1);
    // The vendor ID is little-endian at offset 8 of a USB device descriptor. The shift binds
    // tighter than the OR, so this reads low byte | (high byte << 8).
    EXPECT_EQ(r.body.control.data[8] | r.body.control.data[9] << 8, kMorvexVendorID);

    // The clients differ when the device stalls: the audio client reports an error, the server
    // client success. Malformed blocks are refused by both: a length of 129 is one more than the
    // 128 accepted above, and 0x40 is not one of the accepted directions.
    struct Case {
        OSXDispatch request;
        IOReturn audio, server;
    } cases[] = {
        {block(kDirectionIn, kLevelVendor, 99, 0, 4), kIOReturnBadArgument, kIOReturnSuccess}, // the device stalls
        {block(kDirectionIn, kLevelStandard, 6, 0x0100, 129), kIOReturnBadArgument, kIOReturnBadArgument},
        {block(0x40, kLevelStandard, 6, 0x0100, 18), kIOReturnBadArgument, kIOReturnBadArgument},
    };
    for (const Case& k : cases) {
        // A fresh copy for each client, because Call overwrites the record with the reply.
        OSXDispatch q = k.request;
        EXPECT_EQ(Call(a, kAudioMethodCallDriver, q), k.audio);
        q = k.request;
        EXPECT_EQ(Call(s, kAudioServerMethodCallDriver, q), k.server);
    }
}

TEST_F(UserClientTest, MixerRequestsReachTheDeviceAndTheRegistry)
{
    StateChanges changes;
    changes.Listen(service);
    io_connect_t a = Open(UCT_AUDIO);
    QvDevice& d = *service->getDevice();
    // Taken before the request, since this device is expected to keep its stored mode whatever the
    // request asks for.
    const uint16_t storedMode = d.mMixerMode;

    OSXDispatch r = Request(Req_SetMixerMode);
    r.body.bytes[0] = 1; // notify
    r.body.bytes[1] = 0; // mode
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    // Setting the mode reads the register from the device once, to change bit 4 and keep the
    // others.
    EXPECT_EQ(mixer->reads, 1);
    auto* mode = OSDynamicCast(OSNumber, service->getProperty(kPropertyMixerMode));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->unsigned32BitValue(), 0u);
    EXPECT_EQ(d.mDeviceSpecific.mReadNumInputs, 2);
    // Mode 0 clears bit 4 and sets it again from the mode: 0x35 & 0xEF = 0x25, and 0x25 | 0x10 =
    // 0x35. The other bits come from what the device answered.
    EXPECT_EQ(d.mMixerRegister, (0x35 & 0xEF) | 0x10);
    EXPECT_EQ(d.mMixerMode, storedMode); // not one of the mixer products
    // The request asked for a notice, but none is sent for a device that is not a mixer product.
    // The test at the end of the file shows the opposite case.
    EXPECT_TRUE(changes.received.empty());

    r = Request(Req_UserConfigChanged);
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    EXPECT_EQ(r.body.bytes[0], 0);
    EXPECT_EQ(r.body.bytes[1], uint8_t(d.mMixerRegister));

    r = Request(Req_SetMixerValues);
    // The record holds the bitmap in bytes 0 and 1 and the knob in bytes 2 and 3, both signed
    // 16-bit values. They are copied with memcpy because the body is addressed as bytes here.
    const int16_t bitmap = 0x0C, knob = -3;
    std::memcpy(r.body.bytes, &bitmap, 2);
    std::memcpy(r.body.bytes + 2, &knob, 2);
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    ASSERT_EQ(mixer->writes.size(), 1u);
    // The bitmap travels as wIndex and the knob as wValue. Setup fields are unsigned, so a knob of
    // -3 is sent as 0xFFFD; the registry entry holds the same 16 bits.
    EXPECT_EQ(mixer->writes[0].wIndex, 0x0C);
    EXPECT_EQ(mixer->writes[0].wValue, uint16_t(knob));
    auto* knobProperty = OSDynamicCast(OSNumber, service->getProperty(kPropertyMixerKnob));
    ASSERT_NE(knobProperty, nullptr);
    EXPECT_EQ(knobProperty->unsigned16BitValue(), uint16_t(knob));
    // This is the first notice of the whole test: neither the mode request nor
    // Req_UserConfigChanged sent one.
    ASSERT_EQ(changes.received.size(), 1u);
    EXPECT_EQ(changes.received[0].code, uint32_t(STC_MixerValuesChanged));

    r = Request(Req_GetMixerValues);
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    int16_t got[2];
    std::memcpy(got, r.body.bytes, 4);
    EXPECT_EQ(got[0], bitmap);
    EXPECT_EQ(got[1], knob);
}

// Mixer values the device refuses: both streaming clients are answered an
// error, and the values read back, their registry entries and the other
// clients' notice stay those in force.
TEST_F(UserClientTest, MixerValuesTheDeviceRefusesAreNotKept)
{
    io_connect_t audio = Open(UCT_AUDIO);
    io_connect_t server = Open(UCT_AUDIOSERVER);
    auto set = [](int16_t bitmap, int16_t knob) {
        OSXDispatch r = Request(Req_SetMixerValues);
        std::memcpy(r.body.bytes, &bitmap, 2);
        std::memcpy(r.body.bytes + 2, &knob, 2);
        return r;
    };
    // Accepted values come first, so that there is something in force for the refused ones to
    // leave untouched.
    OSXDispatch r = set(0x0C, -3);
    ASSERT_EQ(Call(audio, kAudioMethodCallDriver, r), kIOReturnSuccess);
    // Listening starts after the accepted write, whose own notice would otherwise be counted
    // below.
    StateChanges changes;
    changes.Listen(service);
    mixer->refuseWrites = true;
    for (const auto& [connect, method] :
         {std::pair{audio, uint32_t(kAudioMethodCallDriver)}, std::pair{server, uint32_t(kAudioServerMethodCallDriver)}}) {
        SCOPED_TRACE(method);
        // Both numbers differ from those in force, so a value kept by mistake would show in the
        // checks that follow.
        r = set(0x03, 7);
        EXPECT_NE(Call(connect, method, r), kIOReturnSuccess);
        // Read back through the audio client in both rounds: the values belong to the device, so a
        // write refused on the server client's connection would show here as well.
        r = Request(Req_GetMixerValues);
        ASSERT_EQ(Call(audio, kAudioMethodCallDriver, r), kIOReturnSuccess);
        int16_t got[2];
        std::memcpy(got, r.body.bytes, 4);
        EXPECT_EQ(got[0], 0x0C);
        EXPECT_EQ(got[1], -3);
        auto* knob = OSDynamicCast(OSNumber, service->getProperty(kPropertyMixerKnob));
        ASSERT_NE(knob, nullptr);
        EXPECT_EQ(knob->unsigned16BitValue(), uint16_t(-3));
        auto* bitmap = OSDynamicCast(OSNumber, service->getProperty(kPropertyMixerValues));
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->unsigned16BitValue(), 0x0Cu);
        EXPECT_TRUE(changes.received.empty());
    }
}

TEST_F(UserClientTest, VendorInterfaceHasOneOwner)
{
    io_connect_t first = Open(UCT_AUDIO);
    io_connect_t second = Open(UCT_AUDIO);
    // The call itself succeeds at each step; the outcome is in the reply word, 0 for done and 3
    // for refused. While the first client owns the interface, the second can't open, abort or
    // close it. Once the first has closed it, a second close by the first is refused too, and the
    // other client may open it. The order of the rows matters, since each builds on the state the
    // previous ones left.
    struct Step {
        io_connect_t client;
        uint32_t code;
        uint32_t reply;
    } steps[] = {
        {first, Req_OpenAsyncVendorInterface, 0},   {second, Req_OpenAsyncVendorInterface, 3},
        {second, Req_AbortAsyncVendorInterface, 3}, {second, Req_CloseAsyncVendorInterface, 3},
        {first, Req_AbortAsyncVendorInterface, 0},  {first, Req_CloseAsyncVendorInterface, 0},
        {first, Req_CloseAsyncVendorInterface, 3},  {second, Req_OpenAsyncVendorInterface, 0},
    };
    for (const Step& s : steps) {
        // The word starts as 0xFFFF, neither of the two expected answers, so a reply that was
        // never written would be noticed.
        OSXDispatch r = Request(s.code, 0xFFFF);
        EXPECT_EQ(Call(s.client, kAudioMethodCallDriver, r), kIOReturnSuccess);
        EXPECT_EQ(r.body.words[0], s.reply) << s.code;
    }
    // A transfer needs a streaming device.
    uint64_t scalars[3] = {0, 0, 16};
    uint64_t reference[kOSAsyncRef64Count] = {};
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    // After the last step the second client owns the interface, yet the first is told
    // kIOReturnNotReady and not kIOReturnExclusiveAccess: the check for streaming comes before the
    // check for ownership.
    EXPECT_EQ(IOConnectCallAsyncScalarMethod(first, kAudioMethodVendorReadAsync, IONotificationPortGetMachPort(port),
                                             reference, kOSAsyncRef64Count, scalars, 3, nullptr, nullptr),
              kIOReturnNotReady);
    IONotificationPortDestroy(port);
}

// Collects finished transfers as pairs of result and byte count, in the order in which they are
// delivered.
struct Completions {
    std::vector<std::pair<IOReturn, uint64_t>> seen;
    // Static because the I/O Kit library calls it through a plain function pointer; the object
    // comes back as the refcon.
    static void Completed(void* refcon, IOReturn result, void** args, uint32_t numArgs)
    {
        // The first argument is the byte count, carried in a pointer. A completion without
        // arguments is stored as all ones, so it can't be mistaken for one that moved 0 bytes.
        static_cast<Completions*>(refcon)->seen.push_back({result, numArgs ? uint64_t(uintptr_t(args[0])) : ~0ull});
    }
};

TEST_F(UserClientTest, VendorTransfersCompleteAsynchronously)
{
    io_connect_t a = Open(UCT_AUDIO);
    OSXDispatch r = Request(Req_ConfigureDevice);
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    // The synthesizer's MIDI port interface stands in for a vendor interface
    // with bulk pipes (opened here: the driver leaves a class MIDI interface
    // to the system's MIDI driver); the stream engine would have started
    // streaming.
    QvDevice& d = *service->getDevice();
    ASSERT_NE(d.m_pcMidiInterface, nullptr);
    IOUSBInterface* usb = d.m_pcMidiInterface->getInterface();
    // The interface must be open before its pipes are used. The service is the opener, so the same
    // service has to close it at the end.
    ASSERT_TRUE(usb && usb->open(service));
    d.m_pcVarnakVendorInterface = d.m_pcMidiInterface;
    d.m_pcVarnakVendorInPipe = d.m_pcMidiInterface->getBulkInPipe();
    d.m_pcVarnakVendorOutPipe = d.m_pcMidiInterface->getBulkOutPipe();
    ASSERT_TRUE(d.m_pcVarnakVendorInPipe && d.m_pcVarnakVendorInPipe->initPipe());
    ASSERT_TRUE(d.m_pcVarnakVendorOutPipe && d.m_pcVarnakVendorOutPipe->initPipe());
    // Set by hand, because transfers are refused with kIOReturnNotReady until streaming has
    // started.
    d.m_bStreamingStarted = true;

    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    Completions completions;
    uint64_t reference[kOSAsyncRef64Count] = {};
    // The library finds the function to call and its refcon at these fixed places of the
    // reference. `completions` is passed by address, so it must outlive the last delivery on the
    // port.
    reference[kIOAsyncCalloutFuncIndex] = uint64_t(uintptr_t(&Completions::Completed));
    reference[kIOAsyncCalloutRefconIndex] = uint64_t(uintptr_t(&completions));
    // Starts one transfer. The scalars are a read flag, 1 for a read and 0 for a write, then the
    // buffer's address and its length. The call returns before the data has moved, so the buffer
    // has to stay alive until the completion arrives. A `from` of 0 means the first client.
    auto transfer = [&](uint32_t selector, void* buffer, uint32_t length, io_connect_t from = 0) {
        uint64_t scalars[3] = {selector == kAudioMethodVendorReadAsync ? 1u : 0u, uint64_t(uintptr_t(buffer)),
                               length};
        return IOConnectCallAsyncScalarMethod(from ? from : a, selector, IONotificationPortGetMachPort(port),
                                              reference, kIOAsyncCalloutCount, scalars, 3, nullptr, nullptr);
    };

    // The pipes belong to the client that opened the vendor interface: a
    // transfer of any other client is refused and sends nothing.
    uint8_t packet[4] = {0x09, 0x90, 60, 100};
    // No one has opened the vendor interface yet, so even the client that will own it is refused.
    EXPECT_EQ(transfer(kAudioMethodVendorWriteAsync, packet, sizeof packet), kIOReturnExclusiveAccess);
    r = Request(Req_OpenAsyncVendorInterface);
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    const io_connect_t other = Open(UCT_AUDIO);
    EXPECT_EQ(transfer(kAudioMethodVendorWriteAsync, packet, sizeof packet, other), kIOReturnExclusiveAccess);
    // The bus is given time to run, so that a transfer started in spite of the refusal would show
    // up as a completion or as a message at the synthesizer.
    b.bus.Step(2);
    EXPECT_EQ(test::DeliverPending(port), 0u);
    EXPECT_TRUE(synth->MidiPorts().Messages().empty());

    ASSERT_EQ(transfer(kAudioMethodVendorWriteAsync, packet, sizeof packet), kIOReturnSuccess);
    // Two things are needed before the callback runs: the bus has to carry the transfer out, and
    // the test has to take the message off the port, as a run loop would.
    b.bus.Step(2);
    test::DeliverPending(port);
    ASSERT_EQ(completions.seen.size(), 1u);
    EXPECT_EQ(completions.seen[0], (std::pair<IOReturn, uint64_t>{kIOReturnSuccess, 4}));
    // The four bytes are one USB-MIDI event packet, a note-on for key 60 with velocity 100, so the
    // synthesizer sees a single message.
    EXPECT_EQ(synth->MidiPorts().Messages().size(), 1u);

    // Nothing to read: the transfer times out with no bytes.
    uint8_t input[64];
    ASSERT_EQ(transfer(kAudioMethodVendorReadAsync, input, sizeof input), kIOReturnSuccess);
    // A much longer run than for the write, as the read ends by its timeout and not by data.
    b.bus.Step(60);
    test::DeliverPending(port);
    ASSERT_EQ(completions.seen.size(), 2u);
    EXPECT_EQ(completions.seen[1], (std::pair<IOReturn, uint64_t>{kIOUSBTransactionTimeout, 0}));

    // Without a wake port the call is refused.
    uint64_t scalars[3] = {0, uint64_t(uintptr_t(packet)), 4};
    EXPECT_NE(IOConnectCallScalarMethod(a, kAudioMethodVendorWriteAsync, scalars, 3, nullptr, nullptr),
              kIOReturnSuccess);
    IONotificationPortDestroy(port);
    // What the test set by hand is undone by hand before the device is unconfigured: the pipes are
    // closed first, then the interface they belong to.
    d.m_bStreamingStarted = false;
    d.m_pcVarnakVendorInPipe->closePipe();
    d.m_pcVarnakVendorOutPipe->closePipe();
    usb->close(service);
    service->unconfigureDevice(false);
    d.m_pcVarnakVendorInterface = nullptr;
}

TEST_F(UserClientTest, StreamingClientMapsItsOutputRingBeforeAttaching)
{
    io_connect_t a = Open(UCT_AUDIO);
    io_connect_t s = Open(UCT_AUDIOSERVER);
    // For an attach request the word is the process ID and iValue the I/O buffer size in frames;
    // both end up in the client table. Without a mapped output ring there is nothing to attach,
    // hence kIOReturnNoMemory and a slot of -1.
    OSXDispatch r = Request(Req_AttachClient, 1234);
    r.iValue = 512;
    EXPECT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnNoMemory);
    EXPECT_EQ(int32_t(r.body.words[0]), -1);
    uint64_t frames = 512, slot = 0;
    uint32_t count = 1;
    // Starting the hardware is the server client's way to attach, with the buffer size in and the
    // slot out, and it has the same precondition: its own ring must be mapped first.
    EXPECT_EQ(IOConnectCallScalarMethod(s, kAudioServerMethodStartHardware, &frames, 1, &slot, &count),
              kIOReturnNoMemory);
    EXPECT_EQ(int64_t(slot), -1);
    // The audio-server client attaches through its own method: the request
    // only logs and leaves the reply word alone.
    r = Request(Req_AttachClient, 77);
    EXPECT_EQ(Call(s, kAudioServerMethodCallDriver, r), kIOReturnSuccess);
    EXPECT_EQ(r.body.words[0], 77u);
    r = Request(Req_DetachClient);
    EXPECT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnNotAttached);
}

TEST_F(UserClientTest, StreamingClientsTakeSlotsOfTheClientTable)
{
    io_connect_t a = Open(UCT_AUDIO);
    io_connect_t s = Open(UCT_AUDIOSERVER);
    auto* sm = Map<DriverSM>(a, SMT_DRIVER);
    ASSERT_NE(sm, nullptr);
    // Both rings are mapped up front, because attaching is refused without them.
    auto* ring = Map<AudioSM>(a, SMT_AUDIO_OUT);
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(Map<AudioSM>(s, SMT_AS_AUDIO_OUT), nullptr);
    OSXDispatch id = Request(Req_getDriverClientID);
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, id), kIOReturnSuccess);

    platform::log::Capture log;
    OSXDispatch r = Request(Req_AttachClient, 1234);
    r.iValue = 512;
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    // Slots are handed out from the start of the table: the first client to attach gets 0, the
    // second gets 1.
    EXPECT_EQ(int32_t(r.body.words[0]), 0);
    EXPECT_EQ(sm->mClients[0].mClientID.load(), id.result64());
    EXPECT_EQ(sm->mClients[0].mProcessID.load(), 1234u);
    EXPECT_EQ(sm->mClients[0].mIOBufferSize.load(), 512u);
    // The ring's state is 2 once the client is attached. The steps below take it from 2 to 1 on a
    // new configuration and back to 2 when the rings are set up again.
    EXPECT_EQ(ring->mClientState.load(), 2u);
    r = Request(Req_AttachClient, 1234);
    EXPECT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnBusy); // already attached
    // A new stream configuration sends a synchronised ring back to wait.
    QvDevice& d = *service->getDevice();
    // This only sends the ring back to state 1. reinitClientRings has to follow, as it is what
    // brings the ring into step with the current settings, the channel count included.
    d.getDriverData()->rtsCheckAttachClients(0, 0, 0);
    EXPECT_EQ(ring->mClientState.load(), 1u);
    d.reinitClientRings();
    EXPECT_EQ(ring->mClientState.load(), 2u);
    const JvChannelSettings& settings = d.getCurrentSettings();
    // With no output channels in the settings, the ring takes the input channel count instead of
    // 0.
    EXPECT_EQ(ring->mChannelsPerFrame, settings.iOutChannels ? settings.iOutChannels : settings.iInChannels);

    uint64_t frames = 256, slot = 0;
    uint32_t count = 1;
    ASSERT_EQ(IOConnectCallScalarMethod(s, kAudioServerMethodStartHardware, &frames, 1, &slot, &count),
              kIOReturnSuccess);
    EXPECT_EQ(int64_t(slot), 1);
    // The server client passes no process ID when it starts the hardware, so its slot carries a
    // fixed value in that field.
    EXPECT_EQ(sm->mClients[1].mProcessID.load(), 0x4153434cu);
    EXPECT_EQ(sm->mAttachedClients.load(), 2u);
    // The count in the shared block and the one the driver works out must agree.
    EXPECT_EQ(service->getDevice()->countStreamingClients(), 2u);

    r = Request(Req_DetachClient);
    EXPECT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    // Detaching frees slot 0 alone. Slot 1 stays where it is, and the count falls from 2 to 1, so
    // the attached clients need not be contiguous in the table.
    EXPECT_EQ(sm->mClients[0].mClientID.load(), 0u);
    EXPECT_EQ(sm->mAttachedClients.load(), 1u);
    EXPECT_EQ(IOConnectCallScalarMethod(s, kAudioServerMethodStopHardware, nullptr, 0, nullptr, nullptr),
              kIOReturnSuccess);
    EXPECT_EQ(sm->mAttachedClients.load(), 0u);
}

TEST_F(UserClientTest, AudioServerMethods)
{
    io_connect_t s = Open(UCT_AUDIOSERVER);
    io_connect_t other = Open(UCT_AUDIOSERVER);
    // IDs 0 and 1 exist and 2 is refused, both for getting (selector 4) and setting (selector 5).
    struct Case {
        uint64_t id;
        IOReturn get, set;
    } cases[] = {{0, kIOReturnSuccess, kIOReturnSuccess},
                 {1, kIOReturnSuccess, kIOReturnSuccess},
                 {2, kIOReturnBadArgument, kIOReturnBadArgument}};
    for (const Case& k : cases) {
        // Starts at 99, so the 0 expected below must have been written by the call.
        uint64_t value = 99;
        uint32_t count = 1;
        EXPECT_EQ(IOConnectCallScalarMethod(s, 4, &k.id, 1, &value, &count), k.get) << k.id;
        if (k.get == kIOReturnSuccess) {
            EXPECT_EQ(value, 0u);
        }
        // The value is read before it is set in each round, so reading 0 for ID 1 after ID 0 was
        // set to 5 shows that the two are kept apart.
        uint64_t in[2] = {k.id, 5};
        EXPECT_EQ(IOConnectCallScalarMethod(s, 5, in, 2, nullptr, nullptr), k.set) << k.id;
    }
    // Selector 0 opens and selector 1 closes, with one holder at a time. While the first client
    // holds it, the other can neither open nor close; the two failures have different codes. The
    // other client can open as soon as the first has closed, and it still holds the opening when
    // TearDown closes its connection.
    EXPECT_EQ(IOConnectCallScalarMethod(s, 0, nullptr, 0, nullptr, nullptr), kIOReturnSuccess);
    EXPECT_EQ(IOConnectCallScalarMethod(other, 0, nullptr, 0, nullptr, nullptr), kIOReturnExclusiveAccess);
    EXPECT_EQ(IOConnectCallScalarMethod(other, 1, nullptr, 0, nullptr, nullptr), kIOReturnNotOpen);
    EXPECT_EQ(IOConnectCallScalarMethod(s, 1, nullptr, 0, nullptr, nullptr), kIOReturnSuccess);
    EXPECT_EQ(IOConnectCallScalarMethod(other, 0, nullptr, 0, nullptr, nullptr), kIOReturnSuccess);
    EXPECT_NE(IOConnectCallScalarMethod(s, 8, nullptr, 0, nullptr, nullptr), kIOReturnSuccess);
}

TEST_F(UserClientTest, ControlAndMidiClientsCheckTheirRecords)
{
    io_connect_t ctrl = Open(UCT_CTRL);
    io_connect_t midi = Open(UCT_MIDI);
    // Larger than any size tried below, so the calls with a wrong size stay within the buffers.
    uint8_t in[300] = {}, out[300] = {};
    // The control client takes records of exactly 260 bytes and answers another size with
    // kIOReturnNotPrivileged. The MIDI client takes 268 bytes and answers kIOReturnBadArgument,
    // the same code as for an unknown request.
    struct Case {
        io_connect_t client;
        uint32_t size;
        IOReturn result;
    } cases[] = {
        {ctrl, 259, kIOReturnNotPrivileged},
        {ctrl, 261, kIOReturnNotPrivileged},
        {ctrl, 260, kIOReturnSuccess}, // command 0
        {midi, 267, kIOReturnBadArgument},
        {midi, 268, kIOReturnBadArgument}, // code 0 has no case
    };
    for (const Case& k : cases) {
        // The output size is both an input and a result of the call, so it is set again for each
        // case.
        IOByteCount outSize = k.size;
        EXPECT_EQ(IOConnectMethodStructureIStructureO(k.client, 0, k.size, &outSize, in, out), k.result) << k.size;
    }
    IOByteCount outSize = 260;
    EXPECT_NE(IOConnectMethodStructureIStructureO(ctrl, 1, 260, &outSize, in, out), kIOReturnSuccess);
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    EXPECT_NE(IOConnectMapMemory(midi, SMT_DRIVER, test::TaskPort(task), &address, &size, kIOMapAnywhere),
              kIOReturnSuccess);
}

// The MIDI client maps the vendor port's block, connects and attaches; a
// second client can neither attach, map the block nor start the output
// while the first is attached (it could map and send beside it).
TEST_F(UserClientTest, MidiClientMapsTheBlockAndAttachesOnce)
{
    io_connect_t midi = Open(UCT_MIDI);
    io_connect_t second = Open(UCT_MIDI);
    mach_vm_size_t size = 0;
    auto* block = Map<MidiSM>(midi, SMT_MIDI, &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, sizeof(MidiSM));
    EXPECT_EQ(block->vendorID, kMorvexVendorID);
    EXPECT_STREQ(block->deviceUID, service->getDevice()->getDriverSM()->mDeviceUID);

    OSXDispatch r = Request(Req_MidiConnect);
    EXPECT_EQ(Call(midi, 0, r), kIOReturnSuccess);
    // The word of Req_MidiAttach chooses the direction: 1 attaches and 0 detaches.
    r = Request(Req_MidiAttach, 1);
    EXPECT_EQ(Call(midi, 0, r), kIOReturnSuccess);
    r = Request(Req_MidiAttach, 1);
    EXPECT_EQ(Call(second, 0, r), kIOReturnBadArgument);
    // The block's queues have one writer: the second client neither maps
    // the block nor starts its output while the first is attached.
    EXPECT_EQ(Map<MidiSM>(second, SMT_MIDI, &size), nullptr);
    r = Request(Req_ProcessMidi);
    EXPECT_EQ(Call(second, 0, r), kIOReturnNotAttached);
    r = Request(Req_getDriverClientID);
    EXPECT_EQ(Call(midi, 0, r), kIOReturnSuccess);
    EXPECT_NE(r.result64(), 0u);
    // The synthesizer's port has no pipes: processing sends nothing and fails nothing.
    r = Request(Req_ProcessMidi);
    EXPECT_EQ(Call(midi, 0, r), kIOReturnSuccess);
    r = Request(Req_Dispatch);
    r.body.dispatch.words[0] = EJV_ReadLevelInfo;
    EXPECT_EQ(Call(midi, 0, r), kIOReturnSuccess);
    // A request that another kind of client answers is refused here with an error, as in the audio
    // client and unlike in the audio-server client.
    r = Request(Req_GetStreamingState);
    EXPECT_EQ(Call(midi, 0, r), kIOReturnBadArgument);
    // Detaching lets the second client in.
    r = Request(Req_MidiAttach, 0);
    EXPECT_EQ(Call(midi, 0, r), kIOReturnSuccess);
    r = Request(Req_MidiAttach, 1);
    EXPECT_EQ(Call(second, 0, r), kIOReturnSuccess);
    EXPECT_NE(Map<MidiSM>(second, SMT_MIDI, &size), nullptr);
    r = Request(Req_ProcessMidi);
    // The first client still has its mapping of the block from before, but after detaching it may
    // no longer start the output: the right to send follows the attachment and not the mapping.
    EXPECT_EQ(Call(midi, 0, r), kIOReturnNotAttached);
    EXPECT_EQ(Call(second, 0, r), kIOReturnSuccess);
}

// The output record of a request is kernel memory on the platform: every
// client's reply starts as its request, so nothing of what the record held
// before reaches user space.
TEST_F(UserClientTest, MidiClientReplyCarriesNoStaleBytes)
{
    io_connect_t midi = Open(UCT_MIDI);
    // Two codes the client handles and one it refuses, so the rule is checked on the error path as
    // well.
    for (uint32_t code : {uint32_t(Req_MidiConnect), uint32_t(Req_ProcessMidi), 0u /* no case */}) {
        // Marks are set in iValue and far into the body, so a reply that copied only the start of
        // the request would differ.
        OSXDispatch in = Request(code);
        in.iValue = 0x1234;
        in.body.words[40] = 0x5678;
        // Call can't be used in this test: it fills the reply with the request beforehand, which
        // would hide stale bytes.
        OSXDispatch out;
        std::memset(&out, 0xAA, sizeof out); // what the record held before
        size_t outSize = sizeof out;
        (void)IOConnectCallStructMethod(midi, 0, &in, sizeof in, &out, &outSize); // refused or not, the record comes back: that is checked
        EXPECT_EQ(std::memcmp(&out, &in, sizeof in), 0) << code;
    }
}

// Answers vendor request 0x63 and notes whether the service's dispatch lock
// was held while the request ran (tried from another thread: a try from the
// holder's own thread tells nothing).
struct DispatchLockProbe : sim::VendorRequestHandler {
    QvKernelDeviceTalvo* service = nullptr;
    std::vector<bool> held;
    platform::usb::ControlReply OnVendorRequest(sim::Synthesizer&, const platform::usb::SetupPacket& setup,
                                                std::span<uint8_t>) override
    {
        // Other vendor requests are stalled and leave no entry, so `held` has one entry for each
        // probing command.
        if (setup.bRequest != 0x63)
            return platform::usb::ControlReply::Stall();
        // std::launch::async forces a separate thread, and get() waits for it here, inside the
        // request, while the sender still holds the lock if it took it. A failed try means held. A
        // successful try unlocks at once, so that the probe leaves the lock as it found it.
        held.push_back(std::async(std::launch::async, [this] {
                           if (!service->mDispatchLock.trylock())
                               return true;
                           service->mDispatchLock.unlock();
                           return false;
                       }).get());
        return platform::usb::ControlReply::Ok(0);
    }
};

// A device command reconfigures, suspends or resumes the stream: whichever
// client sends it, it runs under the dispatch lock, one at a time with every
// other client's requests.
TEST_F(UserClientTest, DeviceCommandsOfEveryClientRunUnderTheDispatchLock)
{
    auto probe = std::make_shared<DispatchLockProbe>();
    probe->service = service;
    // Takes the place of the fixture's mixer handler for the rest of this test.
    synth->SetVendorHandler(probe);
    JV_Dispatch command{};
    command.command() = EJV_DeviceRequest;
    OSXControlRequest control{};
    control.type = kLevelVendor;
    control.bRequest = 0x63;
    // The control block follows directly after the command word, which fills the first four bytes.
    std::memcpy(command.bytes + 4, &control, sizeof control);

    OSXDispatch r = Request(Req_Dispatch);
    r.body.dispatch = command;
    EXPECT_EQ(Call(Open(UCT_MIDI), 0, r), kIOReturnSuccess);
    // The command is put back before each call, because the previous reply has overwritten it.
    r.body.dispatch = command;
    EXPECT_EQ(Call(Open(UCT_AUDIO), kAudioMethodCallDriver, r), kIOReturnSuccess);
    r.body.dispatch = command;
    EXPECT_EQ(Call(Open(UCT_AUDIOSERVER), kAudioServerMethodCallDriver, r), kIOReturnSuccess);
    // The control client takes the bare command as its record, without the request code and value
    // that the other three clients wrap around it.
    JV_Dispatch reply = command;
    IOByteCount outSize = sizeof reply;
    EXPECT_EQ(IOConnectMethodStructureIStructureO(Open(UCT_CTRL), 0, sizeof command, &outSize, &command, &reply),
              kIOReturnSuccess);
    EXPECT_EQ(probe->held, (std::vector<bool>{true, true, true, true})) << "MIDI, audio, audio server, control";
}

// Exclusive inputs and outputs go with the client that claimed them,
// whichever kind it is, whether it closes or its process dies; otherwise
// every other client stays silent until someone releases them.
TEST_F(UserClientTest, ExclusiveOwnershipGoesWithItsClient)
{
    // Stays open through all the cases and reads the owners from the shared block after the client
    // under test is gone. As it is an audio client too, it also shows that ownership ends with the
    // one client and not with the last connection.
    io_connect_t watcher = Open(UCT_AUDIO);
    auto* sm = Map<DriverSM>(watcher, SMT_DRIVER);
    ASSERT_NE(sm, nullptr);
    struct Case {
        uint32_t type;
        uint32_t selector;
        bool dies;
    } const cases[] = {
        {UCT_AUDIOSERVER, kAudioServerMethodCallDriver, false},
        {UCT_AUDIOSERVER, kAudioServerMethodCallDriver, true},
        {UCT_MIDI, 0, false},
        {UCT_MIDI, 0, true},
        {UCT_AUDIO, kAudioMethodCallDriver, false},
        {UCT_AUDIO, kAudioMethodCallDriver, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << (k.dies ? ", dies" : ", closes"));
        task_t owner = test::CreateTask("owner");
        io_connect_t c = 0;
        // Opened directly and not through Open: the connection is closed or lost within its case,
        // and TearDown must not close it again.
        ASSERT_EQ(IOServiceOpen(entry, test::TaskPort(owner), k.type, &c), kIOReturnSuccess);
        for (uint32_t claim : {uint32_t(EJV_SetInputsExclusive), uint32_t(EJV_SetOutputsExclusive)}) {
            OSXDispatch r = Request(Req_Dispatch);
            r.body.dispatch.command() = claim;
            // The second word of the command is 1 to claim; the reply carries the resulting state
            // in the same word.
            r.body.dispatch.words[1] = 1;
            ASSERT_EQ(Call(c, k.selector, r), kIOReturnSuccess);
            EXPECT_EQ(r.body.dispatch.words[1], 1u);
        }
        EXPECT_NE(sm->mInputsExclusiveOwner.load(), 0u);
        EXPECT_NE(sm->mOutputsExclusiveOwner.load(), 0u);
        // When the task is killed the connection is not closed by the test. The cleanup then has
        // to come from the death of the client's task.
        if (k.dies)
            test::KillTask(owner);
        else
            EXPECT_EQ(IOServiceClose(c), kIOReturnSuccess);
        EXPECT_EQ(sm->mInputsExclusiveOwner.load(), 0u);
        EXPECT_EQ(sm->mOutputsExclusiveOwner.load(), 0u);
        test::ReleaseTask(owner);
    }
}

TEST_F(UserClientTest, KilledTaskGivesUpHogModeAndTheVendorInterface)
{
    StateChanges changes;
    changes.Listen(service);
    // A task of its own, since the fixture's task has to survive for TearDown.
    task_t dying = test::CreateTask("dying");
    io_connect_t a = 0;
    ASSERT_EQ(IOServiceOpen(entry, test::TaskPort(dying), UCT_AUDIO, &a), kIOReturnSuccess);
    QvDevice& d = *service->getDevice();
    // Taken after the connection was opened, so the count includes what the client holds on the
    // service.
    const int serviceRefs = service->getRetainCount();

    OSXDispatch r = Request(Req_ConnectClient, 4242);
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    r = Request(Req_OpenAsyncVendorInterface);
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    EXPECT_NE(d.mVendorInterfaceOwner, 0u);
    // Hog mode is set directly on the device, with the process ID the client announced in
    // Req_ConnectClient. That match is what lets the dying client give it up; -1 means no owner.
    d.mHogOwner = 4242;

    test::KillTask(dying);
    EXPECT_EQ(d.mHogOwner, -1);
    EXPECT_EQ(d.mVendorInterfaceOwner, 0u);
    // One notice in all: giving up hog mode is announced, giving up the vendor interface is not.
    ASSERT_EQ(changes.received.size(), 1u);
    EXPECT_EQ(changes.received[0].code, uint32_t(STC_HOGMODECHANGED));
    EXPECT_LT(service->getRetainCount(), serviceRefs); // the client gave the service back
    test::ReleaseTask(dying);
}

// The vendor interface belongs to the connection that opened it, so a plain
// close ends that ownership; hog mode belongs to the process (its id), which
// lives on, and stays with it.
TEST_F(UserClientTest, PlainCloseEndsVendorOwnershipAndKeepsHogMode)
{
    io_connect_t a = 0;
    ASSERT_EQ(IOServiceOpen(entry, test::TaskPort(task), UCT_AUDIO, &a), kIOReturnSuccess);
    QvDevice& d = *service->getDevice();
    OSXDispatch r = Request(Req_ConnectClient, 4242);
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    r = Request(Req_OpenAsyncVendorInterface);
    ASSERT_EQ(Call(a, kAudioMethodCallDriver, r), kIOReturnSuccess);
    // The same ID the client connected with, as in the test of the killed task, so the way the
    // connection ends is the only difference.
    d.mHogOwner = 4242;
    EXPECT_EQ(IOServiceClose(a), kIOReturnSuccess);
    EXPECT_EQ(d.mVendorInterfaceOwner, 0u);
    EXPECT_EQ(d.mHogOwner, 4242);
}

} // namespace

namespace {

TEST(UserClientUnplug, ClientOfAnUnpluggedDeviceClosesCleanly)
{
    // Counted before the bus exists and compared after the inner block has destroyed it, so an
    // object that a client, a mapping or the unplugged service failed to release shows up as a
    // difference.
    const long before = platform::iokit::LiveObjects();
    {
        DriverBus b;
        DeviceId id = b.bus.Plug(std::make_shared<sim::Synthesizer>(), b.bus.RootHub(), 1);
        ASSERT_NE(ServiceOn(b.Nub(id)), nullptr);
        io_service_t entry = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass));
        task_t task = test::CreateTask("client");
        io_connect_t a = 0, s = 0;
        ASSERT_EQ(IOServiceOpen(entry, test::TaskPort(task), UCT_AUDIO, &a), kIOReturnSuccess);
        ASSERT_EQ(IOServiceOpen(entry, test::TaskPort(task), UCT_AUDIOSERVER, &s), kIOReturnSuccess);
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        ASSERT_EQ(IOConnectMapMemory(a, SMT_AUDIO_OUT, test::TaskPort(task), &address, &size, kIOMapAnywhere),
                  kIOReturnSuccess);
        // Left open on purpose, so that the device is unplugged while one client has a ring mapped
        // and the other holds the opening.
        EXPECT_EQ(IOConnectCallScalarMethod(s, 0, nullptr, 0, nullptr, nullptr), kIOReturnSuccess); // open
        // Released before the unplug, so that from here on only the two connections refer to the
        // service from user space.
        EXPECT_EQ(IOObjectRelease(entry), KERN_SUCCESS);

        EXPECT_TRUE(b.bus.Unplug(id));
        OSXDispatch r{};
        r.iReq = Reg_GetUSBversion;
        size_t outSize = sizeof r;
        // Whatever is left of the service answers; nothing may break.
        (void)IOConnectCallStructMethod(a, kAudioMethodCallDriver, &r, sizeof r, &r, &outSize); // any answer will do: the test looks for a crash
        // Unmapping and closing have to succeed after the device is gone, since a process notices
        // the unplug late and still cleans up in the usual way.
        EXPECT_EQ(IOConnectUnmapMemory(a, SMT_AUDIO_OUT, test::TaskPort(task), address), KERN_SUCCESS);
        EXPECT_EQ(IOServiceClose(a), kIOReturnSuccess);
        EXPECT_EQ(IOServiceClose(s), kIOReturnSuccess);
        test::ReleaseTask(task);
    }
    EXPECT_EQ(platform::iokit::LiveObjects(), before);
}

} // namespace

namespace {

// On the mixer products a mode change is notified; the record carries no
// value (the clients read the mode from the registry).
TEST(UserClientMixerProducts, MixerModeChangeIsNotifiedWithoutAValue)
{
    // The simulated device carries a mixer product's IDs. The extra profile line answers vendor IN
    // request 73, the register read that setting the mode needs, with the same 0x35 that
    // MixerRegister gives.
    ProfileBus b(DuoProfile(kMixerMakerVendorID, kMixerProductA,
                            {.extra = "request type=0xC0 request=73 reply=0x35\n"}),
                 kMixerMakerVendorID, kMixerProductA);
    ASSERT_NE(b.service, nullptr);
    StateChanges changes;
    changes.Listen(b.service);
    io_service_t entry = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kDriverServiceClass));
    ASSERT_NE(entry, 0u);
    task_t task = test::CreateTask("client");
    io_connect_t a = 0;
    ASSERT_EQ(IOServiceOpen(entry, test::TaskPort(task), UCT_AUDIO, &a), kIOReturnSuccess);
    OSXDispatch r{};
    r.iReq = Req_SetMixerMode;
    r.body.bytes[0] = 1; // notify
    // A mode other than 0, so that the value of 0 expected in the notice below can't be the mode
    // itself.
    r.body.bytes[1] = 2; // mode
    size_t outSize = sizeof r;
    EXPECT_EQ(IOConnectCallStructMethod(a, kAudioMethodCallDriver, &r, sizeof r, &r, &outSize), kIOReturnSuccess);
    // On a mixer product the mode is stored in the device object, whereas the plain synthesizer
    // above keeps its former one.
    EXPECT_EQ(b.service->getDevice()->mMixerMode, 2);
    ASSERT_EQ(changes.received.size(), 1u);
    EXPECT_EQ(changes.received[0].code, uint32_t(STC_MixerModeChanged));
    EXPECT_EQ(changes.received[0].value, 0);
    EXPECT_EQ(changes.received[0].extra, 0);
    // The connection and the entry are given back before the bus, a local of this test, is
    // destroyed on return.
    EXPECT_EQ(IOServiceClose(a), KERN_SUCCESS);
    EXPECT_EQ(IOObjectRelease(entry), KERN_SUCCESS);
    test::ReleaseTask(task);
}

} // namespace
