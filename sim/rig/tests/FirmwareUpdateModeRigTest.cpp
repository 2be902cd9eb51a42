// Firmware-update mode on the real kernel driver, entered as the device
// library enters it (its device command through its own connection) while
// it streams: from then on the device belongs to the update, and every
// device command and driver request that would reach the device is refused
// with an error, leaving the device's registers, its rate and everything
// on the bus untouched; the others answer from the driver's own state.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/SharedRecords.h"
#include "drivers/kernel/driver/tests/FirmwareUpdateCommands.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/RingClient.h"

#include "platform/iokit/user/IOKitLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace {

using sim::rig::FullStackRig;
using sim::rig::RigOptions;
using sim::rig::RingClient;

using namespace firmwareupdate;

constexpr uint16_t kKarnProduct = 0x6A53;
constexpr uint8_t kStatus = 0x06;

// A connection of `type` to the driver's first service, from this program.
io_connect_t Open(uint32_t type)
{
    io_connect_t connect = 0;
    const io_service_t service = sim::rig::CopyFirstDriverService();
    if (service) {
        EXPECT_EQ(IOServiceOpen(service, mach_task_self(), type, &connect), KERN_SUCCESS);
        EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
    }
    return connect;
}

IOReturn Command(io_connect_t control, JV_Dispatch& command)
{
    JV_Dispatch reply = command;
    IOByteCount size = sizeof reply;
    const IOReturn r = IOConnectMethodStructureIStructureO(control, 0, sizeof command, &size, &command, &reply);
    command = reply;
    return r;
}

IOReturn Call(io_connect_t connect, uint32_t selector, OSXDispatch& record)
{
    OSXDispatch reply = record;
    size_t size = sizeof reply;
    const IOReturn r = IOConnectCallStructMethod(connect, selector, &record, sizeof record, &reply, &size);
    record = reply;
    return r;
}

// A device of the framework's family at full speed whose input-select status
// byte (vendor register 0x49, index 0) carries its USB 1 mode, streaming to
// a ring client (which configured it), then put into firmware-update mode by
// that client as the device library does.
class FirmwareUpdateModeRigTest : public testing::Test {
protected:
    void SetUp() override
    {
        char registers[96];
        std::snprintf(registers, sizeof registers, "register request=0x%02X index=%u value=0x%02X\n",
                      unsigned(kRegisterRequest), unsigned(kStatusIndex), unsigned(kStatus));
        model = sim::ProfileDevice::Load(sim::StereoDeviceProfile(kVantrelVendorID, kKarnProduct, registers));
        ASSERT_TRUE(model);
        id = rig.PlugKarnStereoDevice(model, kKarnProduct, 1);
        ASSERT_TRUE(rig.DriverStarted(id));
        ASSERT_TRUE(client.Open());
        rig.Run(20);
        settings = client.Connection().m_pDriverSM->mChannelSettings;
        status = model->Register(kRegisterRequest, kStatusIndex);
        DriverConnection& link = client.Connection();
        link.mDispatch.body.dispatch = JV_Dispatch{};
        link.mDispatch.body.dispatch.command() = EJV_EnterFirmwareUpdateMode;
        ASSERT_TRUE(link.callDriver(Req_Dispatch));
        rig.Run(20);
        control = Open(UCT_CTRL);
        server = Open(UCT_AUDIOSERVER);
        ASSERT_TRUE(control && server);
        model->ClearRequests();
        rig.Bus().ClearCapture();
        rig.Bus().SetCapture(true);
    }
    void TearDown() override
    {
        rig.Bus().SetCapture(false);
        for (io_connect_t c : {control, server})
            if (c) {
                EXPECT_EQ(IOServiceClose(c), KERN_SUCCESS);
            }
        client.Close();
    }

    // Nothing reached the device, and it kept its register and its rate.
    void ExpectTheDeviceUntouched(const std::string& what)
    {
        rig.Run(5);
        size_t traffic = 0;
        for (const platform::usb::CapturedTransfer& t : rig.Bus().Captured())
            traffic += t.device == id ? 1 : 0;
        EXPECT_EQ(traffic, 0u) << what << ": transfers reached the device";
        EXPECT_TRUE(model->Requests().empty()) << what << ": requests reached the device";
        EXPECT_EQ(model->Register(kRegisterRequest, kStatusIndex), status) << what;
        EXPECT_TRUE(rig.Bus().Info(id)) << what << ": the device left";
        const DriverSM& sm = *client.Connection().m_pDriverSM;
        EXPECT_EQ(sm.mChannelSettings.iFrequency, settings.iFrequency) << what;
        EXPECT_EQ(sm.bIsConfigured.load(), 1u) << what;
        rig.Bus().ClearCapture();
        model->ClearRequests();
    }

    FullStackRig rig{NoSynthesizer()};
    std::shared_ptr<sim::ProfileDevice> model;
    platform::usb::DeviceId id = 0;
    RingClient client;
    JvChannelSettings settings{};
    uint8_t status = 0;
    io_connect_t control = 0;
    io_connect_t server = 0;

private:
    static RigOptions NoSynthesizer()
    {
        RigOptions options;
        options.plugSynthesizer = false;
        return options;
    }
};

// New channel settings are refused with an error, not answered with success
// while the device keeps its rate.
TEST_F(FirmwareUpdateModeRigTest, NewChannelSettingsAreRefusedAndTheDeviceKeepsItsRate)
{
    JV_Dispatch c = CommandRecord(EJV_SetChannelSettings);
    EXPECT_EQ(Command(control, c), kIOReturnBadArgument);
    c = CommandRecord(EJV_SetChannelSettings);
    OSXDispatch r{};
    r.iReq = Req_Dispatch;
    r.body.dispatch = c;
    EXPECT_EQ(Call(server, kAudioServerMethodCallDriver, r), kIOReturnBadArgument);
    EXPECT_EQ(client.Connection().m_pDriverSM->mChannelSettings.iFrequency, 44100u);
    ExpectTheDeviceUntouched("channel settings");
}

// The USB 1 mode lives in the status register the update must not see
// written: the command is refused as the clock source's is.
TEST_F(FirmwareUpdateModeRigTest, TheUSB1ModeIsRefusedAndNoRegisterIsWritten)
{
    for (uint32_t code : {EJV_SetUSB1Mode, EJV_SetClockSource}) {
        JV_Dispatch c = CommandRecord(code);
        EXPECT_EQ(Command(control, c), kIOReturnBadArgument) << code;
        EXPECT_EQ(c.words[1], 1u) << "the record is unchanged";
        ExpectTheDeviceUntouched(RefusedCommands().at(code));
    }
}

// Every device command, through the control client and inside a driver
// request of the audio-server client, and every driver request that would
// reach the device: the refused ones answer an error with their record
// unchanged, and nothing reaches the device either way.
TEST_F(FirmwareUpdateModeRigTest, EveryCommandThatWouldReachTheDeviceIsRefused)
{
    for (uint32_t code = 0; code <= kCommandsSwept; ++code) {
        const auto refused = RefusedCommands().find(code);
        const bool isRefused = refused != RefusedCommands().end();
        const std::string what = "command " + std::to_string(code);
        JV_Dispatch sent = CommandRecord(code);
        JV_Dispatch c = sent;
        const IOReturn direct = Command(control, c);
        if (isRefused) {
            EXPECT_EQ(direct, kIOReturnBadArgument) << what << " (" << refused->second << ")";
            EXPECT_EQ(std::memcmp(&c, &sent, sizeof c), 0) << what << ": the record is unchanged";
        }
        OSXDispatch r{};
        r.iReq = Req_Dispatch;
        r.body.dispatch = sent;
        const IOReturn inside = Call(server, kAudioServerMethodCallDriver, r);
        if (isRefused) {
            EXPECT_EQ(inside, kIOReturnBadArgument) << what << " inside a driver request";
        }
        // The audio client answers its requests' success and shows a
        // command's refusal in the record only: it comes back unchanged.
        r = OSXDispatch{};
        r.iReq = Req_Dispatch;
        r.body.dispatch = sent;
        EXPECT_EQ(Call(client.Connection().mConnection, kAudioMethodCallDriver, r), kIOReturnSuccess) << what;
        if (isRefused) {
            EXPECT_EQ(std::memcmp(&r.body.dispatch, &sent, sizeof sent), 0) << what << ": the record is unchanged";
        }
        ExpectTheDeviceUntouched(what);
    }
    for (const auto& [code, name] : RefusedRequests()) {
        const std::string what = std::string("driver request ") + name;
        OSXDispatch r = RequestRecord(code, settings);
        const bool audioOnly = code == Req_UpdateSelvornRouting;
        const IOReturn answer = audioOnly ? Call(client.Connection().mConnection, kAudioMethodCallDriver, r)
                                          : Call(server, kAudioServerMethodCallDriver, r);
        EXPECT_EQ(answer, kIOReturnNotPrivileged) << what;
        if (!audioOnly) {
            r = RequestRecord(code, settings);
            EXPECT_EQ(Call(client.Connection().mConnection, kAudioMethodCallDriver, r), kIOReturnNotPrivileged)
                << what << " of the audio client";
        }
        ExpectTheDeviceUntouched(what);
    }
}

} // namespace
