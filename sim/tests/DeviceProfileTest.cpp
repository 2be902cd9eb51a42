/*
 * Turns a text profile into a simulated USB device and drives it over a simulated bus, then feeds
 * the loader broken profiles. The good path loads the text, plugs the device in, reads back its
 * identity and layout, configures it and moves isochronous and interrupt data, with the bus
 * stepped by hand on a virtual clock. The other path expects no device, and the same reason in the
 * error string and in the log.
 */
#include "sim/profile/DeviceProfile.h"

#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/usb/Bus.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::usb;
using namespace sim;

namespace {

// The vendor requests at the end name just a type and a request code. The iso endpoint exists in
// alternate 1 of interface 3, so that alternate must be selected before any input.
const char* kInterruptDevice = R"(
# A high-speed device that streams over interrupt pipes, 32-bit stereo.
device vendor=0x7E56 product=0xA300 release=0x0100 speed=high manufacturer="Vantrel" name="KRN30"
configuration value=1 power=100
interface number=1 class=0xFF subclass=2
endpoint address=0x01 type=interrupt size=512 interval=1
interface number=2 class=0xFF subclass=2
endpoint address=0x82 type=interrupt size=512 interval=1
interface number=3 class=1 subclass=2
interface number=3 alternate=1 class=1 subclass=2
format channels=2 bits=24 rates=44100,96000
endpoint address=0x83 type=iso sync=async size=144 interval=1
request type=0xC0 request=0x49 reply=0x10
request type=0x40 request=0x49 reply=ok
)";

TEST(DeviceProfile, ProfileDeviceEnumeratesStreamsAndAnswersItsRequests)
{
    clock::ScopedVirtual vt;
    Bus bus;
    std::string error;
    auto device = ProfileDevice::Load(kInterruptDevice, &error);
    ASSERT_TRUE(device) << error;
    DeviceId id = bus.Plug(device, bus.RootHub(), 1);
    ASSERT_NE(id, 0u);
    auto info = bus.Info(id);
    EXPECT_EQ(info->VendorID(), 0x7E56);
    EXPECT_EQ(info->ProductID(), 0xA300);
    EXPECT_EQ(info->speed, Speed::High);
    auto layout = ConfigurationLayout::Parse(info->configurations.at(0));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->InterfaceNumbers(), (std::vector<uint8_t>{1, 2, 3}));

    uint8_t byte = 0;
    EXPECT_EQ(bus.DeviceRequest(id, {0xC0, 0x49, 0, 0, 1}, &byte), status::kSuccess);
    EXPECT_EQ(byte, 0x10);
    EXPECT_EQ(bus.DeviceRequest(id, {0x40, 0x49, 0x30, 0, 0}, nullptr), status::kSuccess);
    // 0x4A appears in no request statement of the profile, so the device stalls it, unlike 0x49
    // just before.
    EXPECT_EQ(bus.DeviceRequest(id, {0x40, 0x4A, 0, 0, 0}, nullptr), status::kPipeStalled);

    // High-speed isochronous input: 8 microframes a frame at 96 kHz, 12 frames each.
    ASSERT_EQ(bus.DeviceRequest(id, {0, request::kSetConfiguration, 1, 0, 0}, nullptr), status::kSuccess);
    ASSERT_EQ(bus.DeviceRequest(id, {0x01, request::kSetInterface, 1, 3, 0}, nullptr), status::kSuccess);
    uint8_t rate[3] = {0x00, 0x77, 0x01}; // 96000
    ASSERT_EQ(bus.DeviceRequest(id, {0x22, 1, 0x0100, 0x83, 3}, rate), status::kSuccess);
    std::vector<uint8_t> buffer(8 * 144);
    // One entry for each of the eight microframes. 96000 / 8000 gives 12 sample frames of 2
    // channels x 3 bytes, 72 bytes, so a packet fills half of the 144 requested.
    IOUSBLowLatencyIsocFrame frames[8];
    for (auto& f : frames)
        f = {0, 144, 0, 0};
    // The transfer starts at the next frame, so a single step carries out all eight entries.
    uint64_t start = bus.CurrentFrame() + 1;
    ASSERT_EQ(bus.SubmitIsoch(id, 0x83, buffer.data(), start, 8, frames, 1, [](Status) {}), status::kSuccess);
    bus.Step(1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(frames[i].frActCount, 12 * 6);
        EXPECT_EQ(frames[i].frTimeStamp, bus.FrameHostTime(start) + i * kMicroframeNs);
    }
    // Interrupt output reaches the device packet by packet.
    uint8_t out[1024] = {};
    bool done = false;
    ASSERT_EQ(bus.SubmitStream(id, 0x01, out, 1024, 0, 0, [&](Status, uint32_t, uint64_t) { done = true; }),
              status::kSuccess);
    bus.Step(1);
    EXPECT_TRUE(done);
    // 1024 bytes at a packet size of 512 arrive as two packets.
    EXPECT_EQ(device->Received(0x01).size(), 2u);
}

TEST(DeviceProfile, BadProfilesAreRefusedWithTheirLine)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "no device statement"},
        {"configuration value=1", "line 1: the device statement comes first"},
        {"device vendor=1", "line 1: missing product"},
        {"device vendor=1 product=70000", "line 1: bad number for product: 70000"},
        {"device vendor=1 product=2\nconfiguration\ninterface number=0 class=1\nformat channels=2 bits=40 rates=1",
         "line 4: bad number for bits: 40"},
        {"device vendor=1 product=2\nconfiguration\ninterface number=0 class=1\nendpoint address=0x81 type=fast size=8",
         "line 4: endpoint type must be iso, bulk or interrupt"},
        {"device vendor=1 product=2 name=\"open", "line 1: unterminated text for name"},
        {"device vendor=1 product=2\nendpoint address=1 type=bulk size=64", "line 2: endpoint outside a configuration"},
        {"device vendor=1 product=2\nconfiguration\nwhatever x=1", "line 3: unknown statement whatever"},
        {"device vendor=1 product=2", "no configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new capture for each case keeps the message of an earlier one from satisfying the
        // check below.
        log::Capture capture;
        std::string error;
        EXPECT_FALSE(ProfileDevice::Load(c.text, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(capture.Contains(c.error));
    }
}

} // namespace
