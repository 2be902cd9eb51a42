// The configuration branches of single models, each on a simulated device of
// its role: the pause before control requests, the repeated sampling-rate
// request, SET_INTERFACE after the configuration, the waits after opening
// interfaces, the device-specific sample coders and the reset decisions at
// unconfiguration.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/kernel/driver/tests/DriverTestSupport.h"

#include "platform/system/HostClock.h"
#include "sim/bulk/BulkAudioEndpoints.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

using namespace kerneldrivertest;
using platform::usb::DeviceId;

namespace {

constexpr uint16_t kPlainProduct = 0x08FE; // a role maker's device without a branch of its own

uint64_t NowMs() { return platform::clock::Now() / platform::clock::kNsPerMs; }

// A stereo device of the role maker with `extra` lines, answering the
// sampling-rate requests.
std::string RoleDevice(uint16_t product, const char* extra = "")
{
    std::string lines = std::string("request type=0x22 request=0x01 reply=ok\n") + extra;
    return DuoProfile(kRoleMakerVendorID, product, {.extra = lines.c_str()});
}

// The same with streams of `channels` each way (24 bits, 48 kHz).
std::string RoleDeviceWithChannels(uint16_t vendor, uint16_t product, unsigned channels)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "device vendor=0x%04X product=0x%04X release=0x0100 speed=full\n"
                  "configuration value=1 power=100\n"
                  "interface number=0 class=1 subclass=1\n"
                  "interface number=1 class=1 subclass=2\n"
                  "interface number=1 alternate=1 class=1 subclass=2\n"
                  "format channels=%u bits=24 rates=48000\n"
                  "endpoint address=0x01 type=iso sync=adaptive size=%u interval=1\n"
                  "interface number=2 class=1 subclass=2\n"
                  "interface number=2 alternate=1 class=1 subclass=2\n"
                  "format channels=%u bits=24 rates=48000\n"
                  "endpoint address=0x82 type=iso sync=async size=%u interval=1\n"
                  "request type=0x22 request=0x01 reply=ok\n",
                  unsigned(vendor), unsigned(product), channels, channels * 3 * 49, channels, channels * 3 * 49);
    return text;
}

// Virtual milliseconds a call takes.
template <class F> uint64_t Elapsed(F&& call)
{
    const uint64_t before = NowMs();
    call();
    return NowMs() - before;
}

TEST(SingleModelBranches, TheDeviceThatNeedsAPauseGets2MsBeforeEveryControlRequest)
{
    // A vendor request the devices stall: 1 send and 2 retries.
    auto time = [](uint16_t product) {
        ProfileBus b(RoleDevice(product), kRoleMakerVendorID, product);
        EXPECT_NE(b.service, nullptr);
        uint8_t byte = 0;
        uint32_t length = 1;
        return Elapsed([&] {
            EXPECT_NE(b.service->deviceRequest(kDirectionIn, kLevelVendor, kRecipientDevice, 0x77, 0, 0, &byte, length,
                                               false, 2),
                      kIOReturnSuccess);
        });
    };
    // Each send takes a bus frame; the device that needs the pause waits
    // 2 ms before each of its three.
    EXPECT_EQ(time(kPlainProduct), 3u);
    EXPECT_EQ(time(0x0890), 3u * 2u);
}

TEST(SingleModelBranches, TheSlowRateDeviceGetsTheRateRequestAgainWhileItFails)
{
    struct Case {
        uint16_t product;
        bool set;
    } const cases[] = {{0x0891, true}, {kPlainProduct, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.product);
        ProfileBus b(RoleDevice(k.product), kRoleMakerVendorID, k.product);
        ASSERT_NE(b.service, nullptr);
        ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
        QvDevice& d = *b.service->getDevice();
        ASSERT_NE(d.m_pcOutPipeIsoc, nullptr);
        b.device->ClearRequests();
        // The device refuses the next 40 control transfers: more than one
        // request's six sends.
        b.bus.InjectFault(b.id, 0, platform::usb::Fault::Stall(40));
        EXPECT_EQ(b.service->setFrequency(d.m_pcOutPipeIsoc, nullptr, 48000), k.set);
        b.bus.ClearFaults(b.id);
        size_t taken = 0;
        for (const auto& r : b.device->Requests())
            taken += r.setup.bmRequestType == 0x22 && r.setup.bRequest == 0x01;
        EXPECT_EQ(taken, k.set ? 1u : 0u);
    }
}

TEST(SingleModelBranches, TwoModelsOfTheFrameworkFamilyPutInterface2BackToAlternate0AfterTheConfiguration)
{
    // SET_INTERFACE 0 to interface 2 (recipient interface) during one
    // configuration of a bulk device of the framework's family with a
    // control interface 2; the device takes it at once.
    auto count = [](uint16_t product) {
        const sim::BulkAudioShape shape;
        StreamingDevice dev(sim::BulkDeviceProfile(kVantrelVendorID, product, shape) +
                                "interface number=2 class=1 subclass=1\n",
                            kVantrelVendorID, product, bulkStreamingRecord(2, 2), shape);
        EXPECT_NE(dev.d, nullptr);
        dev.b->bus.SetCapture(true);
        EXPECT_EQ(dev.b->service->reqConfigureDevice(), kIOReturnSuccess);
        size_t n = 0;
        for (const platform::usb::CapturedTransfer& t : dev.b->bus.Captured())
            n += t.type == platform::usb::TransferType::Control && t.setup.bmRequestType == 0x01 &&
                 t.setup.bRequest == 11 && t.setup.wValue == 0 && t.setup.wIndex == 2;
        return n;
    };
    const size_t plain = count(0x6A40);
    EXPECT_EQ(count(0x6A61), plain + 1);
    EXPECT_EQ(count(0x6A62), plain + 1);
}

TEST(SingleModelBranches, TheDeviceThatNeedsTimeGets50MsAfterItsInterfacesAndBeforeItsOutputPipe)
{
    auto configure = [](uint16_t product) {
        ProfileBus b(RoleDevice(product), kRoleMakerVendorID, product);
        EXPECT_NE(b.service, nullptr);
        return Elapsed([&] { EXPECT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess); });
    };
    // After the output interface, after the input interface, before the
    // isochronous output pipe (the device has no MIDI pipes).
    EXPECT_LT(configure(kPlainProduct), 50u);
    EXPECT_GE(configure(0x0892), 3u * 50u);
}

TEST(SingleModelBranches, DeviceSpecificLayoutsChooseTheirCoders)
{
    struct Case {
        const char* name;
        uint16_t vendor, product;
        unsigned channels;
        PcmDecoder decoder;
        PcmEncoder encoder;
    } const cases[] = {
        {"plain", kRoleMakerVendorID, kPlainProduct, 2, pcmFrom24LSB, pcmTo24LSB},
        {"stereo with swapped channels", kMorvexVendorID, kSelvornProductID, 2, pcmFrom24LSBChannelSwap,
         pcmTo24LSBChannelSwap},
        {"Morvex layout, two channels", kRoleMakerVendorID, 0x0895, 2, pcmFrom24LSB, pcmTo24LSB},
        {"four channels in swapped pairs", kRoleMakerVendorID, 0x0893, 4, pcmFrom24LSBChannelSwap4CH, pcmTo24LSB},
        {"TUSB chip", kMonitorMatrixMakerVendorID, kThreeSourceProductID, 2, pcmFrom24TUSB2ch, pcmTo24TUSB2ch},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ProfileBus b(RoleDeviceWithChannels(k.vendor, k.product, k.channels), k.vendor, k.product);
        ASSERT_NE(b.service, nullptr);
        QvDevice& d = *b.service->getDevice();
        JvChannelSettings& s = d.getCurrentSettings();
        s.iFrequency = 48000;
        s.iInChannels = s.iOutChannels = k.channels;
        s.iInResolution = s.iOutResolution = 24;
        ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
        EXPECT_EQ(d.mDecoder, k.decoder);
        EXPECT_EQ(d.mEncoder, k.encoder);
        b.service->unconfigureDevice(false);
    }
    // The interface search offers no one-channel stream, so the Morvex
    // layout's one-channel row is asked of the choice itself.
    ProfileBus morvex(RoleDeviceWithChannels(kRoleMakerVendorID, 0x0894, 2), kRoleMakerVendorID, 0x0894);
    ProfileBus plain(RoleDeviceWithChannels(kRoleMakerVendorID, kPlainProduct, 2), kRoleMakerVendorID, kPlainProduct);
    ASSERT_TRUE(morvex.service && plain.service);
    EXPECT_EQ(morvex.service->getDevice()->inputDecoder(24, 1), pcmFrom24Morvex);
    EXPECT_EQ(morvex.service->getDevice()->outputEncoder(24, 1), pcmTo24Morvex);
    EXPECT_EQ(plain.service->getDevice()->inputDecoder(24, 1), pcmFrom24LSB);
    EXPECT_EQ(plain.service->getDevice()->outputEncoder(24, 1), pcmTo24LSB);
}

TEST(SingleModelBranches, ResetsAtUnconfigurationFollowTheModel)
{
    struct Case {
        const char* name;
        uint16_t product;
        bool asked;
        uint32_t resets;
    } const cases[] = {
        {"plain, asked", kPlainProduct, true, 1},
        {"plain, not asked", kPlainProduct, false, 0},
        {"reset while unconfiguring, not asked", 0x0896, false, 1},
        {"reset while unconfiguring, asked", 0x0896, true, 1},
        {"never reset after", 0x0897, true, 0},
        {"always reset after", 0x089A, false, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ProfileBus b(RoleDevice(k.product), kRoleMakerVendorID, k.product);
        ASSERT_NE(b.service, nullptr);
        ASSERT_EQ(b.service->reqConfigureDevice(), kIOReturnSuccess);
        const uint32_t before = b.device->Resets();
        b.service->unconfigureDevice(k.asked);
        EXPECT_EQ(b.device->Resets() - before, k.resets);
    }
}

// The 30-series model whose firmware from 0x1050100 on takes no reset when
// unconfigured; older firmware is reset as asked.
TEST(SingleModelBranches, ThirtySeriesModelKeepsItsStateFromAFirmwareOn)
{
    struct Case {
        uint8_t minor; // firmware 1.<minor / 10>.<minor % 10>
        uint32_t resets;
    } const cases[] = {{51, 0}, {50, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.minor));
        const std::string profile = sim::ThirtySeriesProfile() + "request type=0xC0 request=0x56 reply=0x00,0x01," +
                                    std::to_string(k.minor) + "\n";
        StreamingDevice dev(profile, kVantrelVendorID, kKRN30ProductID, thirtySeriesRecord(), sim::ThirtySeriesShape(),
                            48000);
        ASSERT_NE(dev.d, nullptr);
        const uint32_t before = dev.b->device->Resets();
        dev.b->service->unconfigureDevice(true);
        EXPECT_EQ(dev.b->device->Resets() - before, k.resets);
    }
}

} // namespace
