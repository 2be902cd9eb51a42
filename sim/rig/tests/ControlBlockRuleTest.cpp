// The rule of the kernel driver's device controls (ControlBlockRequest.h): a
// client's block is a request, never the record. Generated sequences of
// control requests through the device library's connection, each carrying a
// client block whose every byte is random (and, most of the time, values of
// the controls' sets in the fields a request may change, sometimes one
// value outside them), sometimes met by the device refusing its first
// requests, on the real kernel driver and simulated devices of each layout
// kind: feature units with their ranges and an input selector (L4), the
// monitor matrix (L6), the Selvorn device's monitor and routing (L5), the
// output chosen by interface (L3) and a monitor on a mute unit (L27). A
// second client streams all the while. After every request:
// - the block every client reads (and its copy) is what the simulated
//   device holds: its units' levels, mutes and selectors, its last taken
//   monitor and routing writes, over the structure and ranges the
//   configuration read; the driver's answers (monitor, routing) agree;
// - a refused request changed nothing;
// - the stream runs both ways (input into the client's ring, output at the
//   device on the interface in force).
// TALVO_RULE_SEQUENCES and TALVO_RULE_SEED run other and more sequences.
#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/common/DeviceIdentities.h"
#include "sim/profile/DeviceProfile.h"
#include "sim/rig/FullStackRig.h"
#include "sim/rig/RingClient.h"
#include "sim/rig/tests/ControlLayoutProfiles.h"

#include "platform/iokit/user/IOKitLib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct DeviceKind {
    const char* name;
    ControlLayout layout;
    uint16_t vendor, product;
    const char* units;
    std::vector<uint8_t> interfaces; // L3: the interfaces asked for (1, 5 have the stream's alternate)
};

const DeviceKind kKinds[] = {
    {"L4 feature units", ControlLayout::L4, kLayoutMakerVendorID, 0x0B04,
     "feature unit=0x0200 channels=2 min=-8192 max=0 volume=-1024 mute=0\n"
     "feature unit=0x0800 channels=2 min=-4096 max=256 volume=-512 mute=1\n"
     "feature unit=0x0A00 channels=0 min=-2048 max=0 volume=-256\n"
     "feature unit=0x0B00 channels=0 min=-2048 max=0 volume=-128\n"
     "selector unit=0x0C00 value=2\n",
     {}},
    {"L6 monitor matrix", ControlLayout::L6, kMonitorMatrixMakerVendorID, kMonitorMatrixProductID,
     "request type=0xC1 request=0x81 index=0x30 reply=0x05\nrequest type=0x41 request=0x01 reply=ok\n", {}},
    {"L5 Selvorn", ControlLayout::L5, kMorvexVendorID, kSelvornProductID,
     "request type=0xC1 request=0x81 index=1 reply=0x00\nrequest type=0x41 request=0x01 reply=ok\n", {}},
    {"L3 output by interface", ControlLayout::L3, kLayoutMakerVendorID, 0x0B03, controlprofiles::kL3Interfaces, {1, 3, 5, 7}},
    {"L27 monitor on a mute", ControlLayout::L27, kLayoutMakerVendorID, 0x0B1B,
     "feature unit=0x0200 channels=2 min=0 max=0 volume=0 mute=0\n"
     "feature unit=0x0600 channels=0 min=0 max=0 volume=0 mute=0\n",
     {}},
};

uint32_t EnvNumber(const char* name, uint32_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? uint32_t(std::strtoul(text, nullptr, 0)) : fallback;
}

// The monitor-matrix device's nibble coding (its value 0 is off).
uint8_t MatrixMonitor(uint8_t byte)
{
    switch (byte & 0xF0) {
    case 0x80: return 34;
    case 0x40: return 1;
    case 0x00: return 12;
    default: return 0;
    }
}

class Sequence {
public:
    Sequence(const DeviceKind& kind, uint32_t seed) : mKind(kind), mRng(seed) {}

    void Run(int steps)
    {
        device = sim::ProfileDevice::Load(sim::StereoDeviceProfile(mKind.vendor, mKind.product, mKind.units));
        ASSERT_TRUE(device);
        id = rig.Plug(device, mKind.vendor, mKind.product, 2);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(stream.Open()); // configures the device and attaches: the second client
        io_service_t service = sim::rig::CopyFirstDriverService();
        ASSERT_NE(service, 0u);
        control = std::make_unique<DriverConnection>(service);
        EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
        ASSERT_TRUE(control->ioIsOpen());
        Serve(300); // the stream's start
        // The device library names the empty groups in the block when it
        // opens; a notice shows the driver's record again.
        control->mDispatch.body.words[0] = 1;
        ASSERT_TRUE(control->callDriver(Req_UpdateVolumeStatus));
        mConfigured = Shown();
        ExpectShowsTheDevice("configured");
        ExpectRunsBothWays("configured");
        for (int step = 0; step < steps && !testing::Test::HasFatalFailure(); ++step)
            Step(step);
        control.reset();
        stream.Close();
    }

private:
    const XsDeviceControls& Shown() const { return control->m_pDriverSM->mControls; }

    void Serve(int ms)
    {
        for (int i = 0; i < ms; ++i) {
            stream.Write(sim::rig::RingClient::kWriteLead, sim::rig::RingClient::PatternValue);
            rig.Run(1);
        }
    }

    uint32_t Rand(uint32_t n) { return n ? uint32_t(mRng() % n) : 0; }

    // Values of the controls' sets in the fields a request may change.
    void FillRequest(XsDeviceControls& block)
    {
        const XsDeviceControls& record = Shown();
        for (auto [group, wish] : {std::pair{&record.cOut, &block.cOut}, std::pair{&record.cIn, &block.cIn},
                                   std::pair{&record.cMonitor, &block.cMonitor}}) {
            const unsigned count = group->endpointCount();
            if (count)
                wish->iSelector = uint8_t(1u << Rand(count));
            for (unsigned i = 0; i < count; ++i) {
                const XsEndpoint& e = group->cEndpoints[i];
                XsEndpoint& w = wish->cEndpoints[i];
                if (e.bHasMute)
                    w.iMute = uint8_t(Rand(2));
                if (e.bHasVolume)
                    for (unsigned c = 0; c < (e.iChannels < 0 ? 1u : unsigned(e.iChannels)); ++c)
                        w.cVolume[c].cur = int16_t(e.cVolume[c].min - 300 +
                                                   int(Rand(uint32_t(e.cVolume[c].max - e.cVolume[c].min + 601))));
            }
        }
        block.cSync.iCurrent = record.cSync.iCurrent; // none of these devices has a sync choice
        if (record.bCanMonitor)
            block.iMonitor = MonitorValue();
        if (!mKind.interfaces.empty())
            block.cOut.iSelector = mKind.interfaces[Rand(uint32_t(mKind.interfaces.size()))];
    }

    uint8_t MonitorValue()
    {
        static const uint8_t kMatrix[] = {0, 1, 12, 34};
        return mKind.layout == ControlLayout::L6 ? kMatrix[Rand(4)] : uint8_t(Rand(2));
    }

    // One field a request may change, set outside its control's set.
    void SpoilOne(XsDeviceControls& block)
    {
        const XsDeviceControls& record = Shown();
        std::vector<uint8_t*> mutes;
        std::vector<uint8_t*> selectors;
        for (auto [group, wish] : {std::pair{&record.cOut, &block.cOut}, std::pair{&record.cIn, &block.cIn},
                                   std::pair{&record.cMonitor, &block.cMonitor}}) {
            if (group->endpointCount())
                selectors.push_back(&wish->iSelector);
            for (unsigned i = 0; i < group->endpointCount(); ++i)
                if (group->cEndpoints[i].bHasMute)
                    mutes.push_back(&wish->cEndpoints[i].iMute);
        }
        const uint32_t pick = Rand(3);
        if (pick == 0 && !mutes.empty())
            *mutes[Rand(uint32_t(mutes.size()))] = uint8_t(2 + Rand(254));
        else if (pick == 1 && !selectors.empty())
            *selectors[Rand(uint32_t(selectors.size()))] = uint8_t(0x03 << Rand(6));
        else if (record.bCanMonitor)
            block.iMonitor = uint8_t(mKind.layout == ControlLayout::L6 ? 13 + Rand(20) : 2 + Rand(250));
    }

    void Step(int step)
    {
        static const uint32_t kRequests[] = {Req_UpdateVolumeStatus, Req_UpdateMuteStatus,
                                             Req_UpdateDataSourceSelector, Req_UpdateMonitorStatus,
                                             Req_UpdateSelvornRouting};
        const uint32_t request = kRequests[Rand(5)];
        XsDeviceControls block;
        auto* bytes = reinterpret_cast<uint8_t*>(&block);
        for (size_t i = 0; i < sizeof block; ++i)
            bytes[i] = uint8_t(mRng());
        const uint32_t mode = Rand(10); // 0-5 values of the sets, 6-8 one outside, 9 all random
        if (mode < 9)
            FillRequest(block);
        if (mode >= 6 && mode < 9)
            SpoilOne(block);
        uint32_t word = mode < 6 ? Rand(2) : uint32_t(mRng());
        if (request == Req_UpdateMonitorStatus && mode < 6)
            word = MonitorValue();
        if (request == Req_UpdateVolumeStatus)
            word = Rand(4) == 0 ? 1 : 0; // a notice only, now and then
        const uint32_t refused = Rand(4) == 0 ? 1 + Rand(3) : 0;
        std::ostringstream what;
        what << mKind.name << " step " << step << " request " << request << " word " << word << " mode " << mode
             << " refused " << refused;
        SCOPED_TRACE(what.str());

        const XsDeviceControls before = Shown();
        DriverSM& sm = *control->m_pDriverSM;
        std::memcpy(&sm.mSavedControls, bytes, sizeof block); // the user side's copy, random as well
        std::memcpy(&sm.mControls, &block, sizeof block);
        device->ClearRequests();
        if (refused)
            rig.InjectFault(id, 0, platform::usb::Fault::FailThenSucceed(refused));
        control->mDispatch.body.words[0] = word;
        const bool taken = control->callDriver(request);
        rig.ClearFaults(id);
        NoteVendorWrites();
        if (taken && mKind.layout == ControlLayout::L3 && Shown().cOut.iSelector != before.cOut.iSelector)
            mOutput = Shown().cOut.iSelector;

        EXPECT_EQ(std::memcmp(&sm.mControls, &sm.mSavedControls, sizeof sm.mControls), 0);
        if (!taken) {
            EXPECT_EQ(FirstDifference(Shown(), before), sizeof before) << "a refusal changed the block";
        }
        ExpectShowsTheDevice("after the request");
        ExpectAnswersAgree();
        ExpectRunsBothWays("after the request");
    }

    // The Selvorn and monitor-matrix writes the device took.
    void NoteVendorWrites()
    {
        for (const auto& q : device->Requests()) {
            if (q.setup.bmRequestType != 0x41 || q.data.empty())
                continue;
            const uint16_t index = q.setup.wIndex;
            if (mKind.layout == ControlLayout::L6 && index == 0x20)
                mMatrixByte = q.data[0];
            if (mKind.layout == ControlLayout::L5 && (index == 1 || index == 3))
                mSelvornMonitor = index == 3 ? 1 : 0;
            if (mKind.layout == ControlLayout::L5 && (index == 2 || index == 4))
                mSelvornRouting = index == 4 ? 1 : 0;
        }
    }

    // The block as the device holds it: the configured structure, with the
    // units' and the switches' values.
    XsDeviceControls Held() const
    {
        XsDeviceControls held = mConfigured;
        for (XsControlGroup* group : {&held.cOut, &held.cIn, &held.cMonitor}) {
            for (unsigned i = 0; i < group->endpointCount(); ++i) {
                XsEndpoint& e = group->cEndpoints[i];
                if (e.bHasMute)
                    e.iMute = device->Mute(e.iMuteUnit, 0);
                if (e.bHasVolume)
                    for (unsigned c = 0; c < (e.iChannels < 0 ? 1u : unsigned(e.iChannels)); ++c)
                        e.cVolume[c].cur = device->Volume(e.iVolumeUnit, uint8_t(e.iChannels < 0 ? 0 : c + 1));
            }
            if (group->iMode == 0 && group->iSelectorUnit)
                group->iSelector = uint8_t(1u << (device->Selector(group->iSelectorUnit) - 1));
        }
        // A mixing group's choice is recorded only (every endpoint active).
        for (auto [group, shown] : {std::pair{&held.cOut, &Shown().cOut}, std::pair{&held.cIn, &Shown().cIn},
                                    std::pair{&held.cMonitor, &Shown().cMonitor}})
            if (group->iMode == 1)
                group->iSelector = shown->iSelector;
        switch (mKind.layout) {
        case ControlLayout::L6:
            if (mMatrixByte >= 0)
                held.iMonitor = MatrixMonitor(uint8_t(mMatrixByte));
            break;
        case ControlLayout::L5:
            held.iMonitor = uint8_t(mSelvornMonitor);
            held.iSelvornRouting = uint32_t(mSelvornRouting);
            held.cOut.iSelector = mSelvornRouting ? 0x02 : 0x01;
            break;
        case ControlLayout::L27: held.iMonitor = device->Mute(0x0600, 0) ? 0 : 1; break;
        case ControlLayout::L3: held.cOut.iSelector = mOutput; break; // checked by the stream's way out
        default: break;
        }
        return held;
    }

    void ExpectShowsTheDevice(const char* when)
    {
        const XsDeviceControls held = Held();
        EXPECT_EQ(FirstDifference(Shown(), held), sizeof held) << when << ": the block is not what the device holds";
    }

    // The offset of the first byte where two blocks differ (their size when none).
    static size_t FirstDifference(const XsDeviceControls& a, const XsDeviceControls& b)
    {
        const auto* x = reinterpret_cast<const uint8_t*>(&a);
        const auto* y = reinterpret_cast<const uint8_t*>(&b);
        size_t i = 0;
        while (i < sizeof a && x[i] == y[i])
            ++i;
        return i;
    }

    uint32_t Read(uint32_t request)
    {
        EXPECT_TRUE(control->callDriver(request)) << request;
        return control->mDispatch.body.words[0];
    }

    void ExpectAnswersAgree()
    {
        const XsDeviceControls shown = Shown();
        EXPECT_EQ(Read(Req_GetCanMonitor), shown.bCanMonitor ? 1u : 0u);
        EXPECT_EQ(Read(Req_GetMonitorValue), shown.bCanMonitor ? shown.iMonitor : 0u);
        EXPECT_EQ(Read(Req_GetSelvornRouting), mKind.layout == ControlLayout::L5 ? shown.iSelvornRouting : 0u);
    }

    // 150 ms carry 6615 frames at 44.1 kHz; a stream that starts again
    // takes some of them to reach the client.
    void ExpectRunsBothWays(const char* when)
    {
        sim::IsochronousStream* out = device->Stream(mOutput);
        ASSERT_NE(out, nullptr);
        const uint64_t in = stream.Input()->getFramePos();
        const uint64_t sent = out->Sink().Frames();
        Serve(150);
        EXPECT_GE(stream.Input()->getFramePos(), in + 2000) << when << ": no input";
        EXPECT_GE(out->Sink().Frames(), sent + 2000) << when << ": no output on endpoint " << int(mOutput);
    }

    const DeviceKind& mKind;
    std::mt19937 mRng;
    // The service thread runs beside the requests (their control transfers
    // take bus frames; stepped by hand, the output would starve meanwhile).
    sim::rig::FullStackRig rig{sim::rig::RigOptions{.mode = sim::rig::ServiceMode::Threads, .plugSynthesizer = false}};
    std::shared_ptr<sim::ProfileDevice> device;
    platform::usb::DeviceId id = 0;
    sim::rig::RingClient stream;
    std::unique_ptr<DriverConnection> control;
    XsDeviceControls mConfigured{};
    uint8_t mOutput = 0x01;
    int mMatrixByte = -1;
    int mSelvornMonitor = 0;
    int mSelvornRouting = 0;
};

TEST(ControlBlockRule, EveryRequestLeavesTheBlockAsTheDeviceHoldsItAndTheStreamRunning)
{
    const uint32_t sequences = EnvNumber("TALVO_RULE_SEQUENCES", 2);
    const uint32_t seed = EnvNumber("TALVO_RULE_SEED", 146);
    for (uint32_t n = 0; n < sequences && !HasFatalFailure(); ++n)
        for (const DeviceKind& kind : kKinds) {
            SCOPED_TRACE(testing::Message() << "seed " << seed + n);
            Sequence(kind, seed + n).Run(10);
        }
}

} // namespace
