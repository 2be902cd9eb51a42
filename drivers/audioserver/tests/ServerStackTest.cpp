// The server driver end to end on the full-stack rig: the test host loads the
// driver, which finds the synthesizer through the real kernel driver on the
// simulated bus, activates it, streams through the kernel's rings in the
// host's IO cycles, follows system power and retires the device when it is
// pulled. The rig's threads run for real on virtual time.
#include "drivers/audioserver/Plug-In/JvASPlugInDevice.h"
#include "drivers/audioserver/Plug-In/JvASPlugInDriverInterface.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/audioserver/Plug-In/JvIOLog.h"
#include "drivers/audioserver/Plug-In/testing/DeviceRef.h"
#include "drivers/audioserver/Plug-In/testing/DriverUnload.h"
#include "drivers/audioserver/Plug-In/testing/FirmwareUpdaterLoad.h"
#include "drivers/common/DeviceIdentities.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/CAException.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/iokit/kernel/OSObject.h"
#include "platform/iokit/testing/IOKitTesting.h"
#include "platform/iokit/user/IOKitLib.h"
#include "platform/system/Log.h"
#include "sim/audio/AudioSource.h"
#include "sim/profile/testing/StereoAudioProfile.h"
#include "sim/rig/FullStackRig.h"
#include "sim/talvo/Synthesizer.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <vector>

namespace {

using platform::coreaudio::test::PlugInHost;
using audioserver::test::DeviceRef;
using sim::rig::FullStackRig;
using sim::rig::RigOptions;
using sim::rig::ServiceMode;

constexpr UInt32 kFrames = 256;

RigOptions Threads()
{
    return RigOptions{ServiceMode::Threads};
}


bool Resolves(const PlugInHost& host, AudioObjectID id)
{
    AudioClassID classID = 0;
    return host.Get(id, kAudioObjectPropertyClass, sizeof classID, &classID) == 0;
}

class ServerStackTest : public ::testing::Test {
protected:
    FullStackRig rig{Threads()};
    PlugInHost host;
    // The first device the driver lists. Object IDs are handed out for the
    // process's life, so a test looks its device up instead of assuming the
    // process's first; each device draws nine (its own, then its streams'
    // and controls').
    AudioObjectID firstDevice = kAudioObjectUnknown;

    // The driver lets go of the host before the host and the rig go.
    void TearDown() override { audioserver::test::UnloadDriver(host); }

    void Load()
    {
        ASSERT_EQ(host.Load(&JvASPlugInCreate), 0);
        ASSERT_TRUE(rig.RunUntil(
            [&] { return FindFirstDevice() && audioserver::test::DeviceInitialized(firstDevice); }, 2000));
    }
    bool FindFirstDevice()
    {
        const std::vector<AudioObjectID> listed = host.DeviceList();
        firstDevice = listed.empty() ? kAudioObjectUnknown : listed.front();
        return firstDevice != kAudioObjectUnknown;
    }
};

TEST_F(ServerStackTest, ASynthesizerPresentAtInitializeIsOneConfiguredActiveDevice)
{
    Load();
    ASSERT_EQ(host.DeviceList(), std::vector<AudioObjectID>{firstDevice});
    const std::vector<PlugInHost::Notice> notices = host.Notices();
    size_t listNotices = 0;
    for (const PlugInHost::Notice& notice : notices)
        if (notice.objectID == kAudioObjectPlugInObject) {
            ++listNotices;
            ASSERT_EQ(notice.addresses.size(), 2u);
            EXPECT_EQ(notice.addresses[0].mSelector, kAudioObjectPropertyOwnedObjects);
            EXPECT_EQ(notice.addresses[1].mSelector, kAudioPlugInPropertyDeviceList);
        }
    EXPECT_EQ(listNotices, 1u);
    for (AudioObjectID id = firstDevice + 1; id <= firstDevice + 8; ++id)
        EXPECT_TRUE(Resolves(host, id)) << "stream or control " << id;
    EXPECT_FALSE(Resolves(host, firstDevice + 9));

    // Nothing stored: configured with 44100 Hz (channels and resolutions as
    // the description fits them), active, the ring's period known.
    DeviceRef device(firstDevice);
    EXPECT_TRUE(device->IsActive());
    EXPECT_EQ(device->ChannelSettings().iFrequency, 44100u);
    EXPECT_EQ(device->ZeroTimeStampPeriod(),
              JvASPlugInDevice::zeroTimeStampPeriod(device->ChannelSettings().iInChannels));
    EXPECT_STREQ(device->DeviceName(), "Morvex Talvo ZN");
}

TEST_F(ServerStackTest, TwoSynthesizersAreTwoDevicesAndTheSecondOutlivesTheFirst)
{
    ASSERT_NE(rig.Plug(std::make_shared<sim::Synthesizer>(), kMorvexVendorID, kTalvoZNProductID, 2), 0u);
    ASSERT_EQ(rig.DriverCount(), 2u);
    Load();
    ASSERT_TRUE(rig.RunUntil([&] { return audioserver::test::DeviceInitialized(firstDevice + 9); }, 2000));
    EXPECT_EQ(host.DeviceList(), (std::vector<AudioObjectID>{firstDevice, firstDevice + 9}));
    EXPECT_TRUE(Resolves(host, firstDevice + 17));

    ASSERT_TRUE(rig.Unplug(rig.SynthId()));
    ASSERT_TRUE(rig.RunUntil([&] { return host.DeviceList().size() == 1; }, 2000));
    EXPECT_EQ(host.DeviceList(), std::vector<AudioObjectID>{firstDevice + 9});
    // The second device still hears the system's power messages.
    platform::iokit::test::SystemSleep();
    EXPECT_TRUE(rig.RunUntil([&] { return DeviceRef(firstDevice + 9)->InStreamingSuspended(); }, 2000));
}

// One cycle's input is the synthesizer's counter, frame after frame: the
// first channel grows by the same step from each frame to the next.
bool CounterRun(const int32_t* input, size_t frames, unsigned channels)
{
    const int64_t step = int64_t(input[channels]) - input[0];
    if (step <= 0)
        return false;
    for (size_t f = 1; f < frames; ++f)
        if (int64_t(input[f * channels]) - input[(f - 1) * channels] != step)
            return false;
    return true;
}

bool CounterRun(const std::vector<int32_t>& input, unsigned channels)
{
    return CounterRun(input.data(), input.size() / channels, channels);
}

TEST_F(ServerStackTest, IOCyclesCarryTheSynthesizersInputAcrossRingWraps)
{
    rig.Synth().ToHost().Source().SetCounter();
    Load();
    DeviceRef device(firstDevice);
    const JvChannelSettings settings = device->ChannelSettings();
    const unsigned in = device->ReportedChannelSettings().iInChannels;
    const unsigned out = device->ReportedChannelSettings().iOutChannels;
    ASSERT_GT(in, 0u);
    ASSERT_GT(out, 0u);
    const UInt32 inputLead = device->getSafetyOffset(true) + device->getLatency(true);
    ASSERT_EQ(host.StartIO(firstDevice, settings.iFrequency, kFrames, inputLead,
                           device->getSafetyOffset(false) + 2 * kFrames),
              0);
    EXPECT_EQ(device->getDeviceState(), JvASPlugInDevice::kStateAttached);

    // The host's buffers hold exactly the reported channels.
    std::vector<int32_t> input(kFrames * in), output(kFrames * out, 0x1000);
    unsigned cycles = 0, counterCycles = 0;
    PlugInHost::IOCycle cycle{};
    ASSERT_TRUE(rig.RunUntil(
        [&] {
            while (cycles < 200 && host.NextCycleDue(firstDevice, cycle)) {
                EXPECT_EQ(host.RunCycle(firstDevice, cycle, input.data(), output.data()), 0);
                counterCycles += CounterRun(input, in) ? 1 : 0;
                ++cycles;
            }
            return cycles == 200;
        },
        5000));
    JvIOLog::Flush();

    // 200 cycles of 256 frames run past the ring's end: its frames wrapped.
    EXPECT_GT(uint64_t(cycles) * kFrames, uint64_t(device->ZeroTimeStampPeriod()));
    // The rig's threads run as fast as the machine lets them: a cycle may find
    // its frames late (and serve silence, counted), most find them in time.
    EXPECT_GE(counterCycles, 100u) << device->InputUnderruns() << " underruns";

    EXPECT_EQ(host.StopIO(firstDevice), 0);
    EXPECT_EQ(device->getDeviceState(), JvASPlugInDevice::kStateIdle);
    EXPECT_EQ(device->IOStartCount(), 0u);

    // The host's output reached the synthesizer through the kernel's
    // isochronous output, which kept running (a stalled output stops after
    // its first blocks, silent). How much of it sounds depends on how late
    // the cycles ran, as above. Pulled first, so that no thread adds to the
    // sink.
    ASSERT_TRUE(rig.Unplug(rig.SynthId()));
    const sim::AudioSink& sink = rig.Synth().FromHost().Sink();
    uint64_t sounding = 0;
    for (uint64_t f = 0; f < sink.Frames(); ++f)
        sounding += sink.Sample(f, 0) != 0 ? 1 : 0;
    EXPECT_GT(sink.Frames(), uint64_t(cycles) * kFrames);
    EXPECT_GE(sounding, uint64_t(kFrames)) << sink.Frames() << " frames received";
}

// The host's output in the free-running test: channel 0 of each frame
// carries its output sample time (mod 30000, plus 1 so that it sounds) in
// the top 16 bits, which every device resolution keeps.
constexpr uint32_t kOutputMarkModulus = 30000;
int32_t OutputMark(uint64_t sampleTime) { return int32_t(uint32_t(sampleTime % kOutputMarkModulus + 1) << 16); }

// The synthesizer's counter advances channel 0 by one fixed step per frame,
// modulo 2^31 (it is masked below the sign bit at every resolution).
constexpr uint32_t kCounterMask = 0x7FFFFFFFu;

// The server's own IO thread, free-running on the rig's virtual time: each
// cycle's input is the synthesizer's counter at the position the cycle's
// sample time names (one offset for the whole run, no frame lost or
// repeated), and what the host writes at each output sample time reaches the
// synthesizer in order, frame after frame.
TEST_F(ServerStackTest, TheFreeRunningIOThreadMovesTheDataBothWays)
{
    rig.Synth().ToHost().Source().SetCounter();
    Load();
    DeviceRef device(firstDevice);
    PlugInHost::IOThreadSettings io;
    io.rate = device->ChannelSettings().iFrequency;
    io.frames = kFrames;
    io.inputChannels = device->ReportedChannelSettings().iInChannels;
    io.outputChannels = device->ReportedChannelSettings().iOutChannels;
    io.inputSafety = device->getSafetyOffset(true) + device->getLatency(true);
    io.outputSafety = device->getSafetyOffset(false) + 2 * kFrames;
    ASSERT_GT(io.inputChannels, 0u);
    ASSERT_GT(io.outputChannels, 0u);

    // What the IO thread saw, per cycle (preallocated: the proc runs on it).
    constexpr unsigned kCycles = 120;
    struct Seen {
        Float64 inputTime = 0;
        uint32_t first = 0; // channel 0 of the first frame
        bool counter = false;
    };
    std::vector<Seen> seen(kCycles);
    std::atomic<unsigned> done{0};
    const unsigned in = io.inputChannels, out = io.outputChannels;
    const PlugInHost::IOProc proc = [&](const PlugInHost::IOCycle& cycle, const SInt32* input, SInt32* output) {
        const unsigned n = done.load(std::memory_order_relaxed);
        if (n < kCycles) {
            seen[n] = Seen{cycle.inputTime, uint32_t(input[0]), CounterRun(input, kFrames, in)};
            done.store(n + 1, std::memory_order_release);
        }
        for (UInt32 f = 0; f < kFrames; ++f)
            for (unsigned c = 0; c < out; ++c)
                output[f * out + c] = c == 0 ? OutputMark(uint64_t(cycle.outputTime) + f) : 0;
    };
    ASSERT_EQ(host.StartIOThread(firstDevice, io, proc), 0);
    EXPECT_EQ(device->getDeviceState(), JvASPlugInDevice::kStateAttached);
    // The thread sleeps on virtual time between cycles, so time waits for
    // it; the bound is generous for a loaded machine.
    const uint32_t runMs = uint32_t(uint64_t(kCycles) * kFrames * 1000 / uint64_t(io.rate));
    const bool ran = rig.RunUntil([&] { return done.load(std::memory_order_acquire) == kCycles; }, 4 * runMs + 2000);
    EXPECT_EQ(host.StopIOThread(), 0);
    ASSERT_TRUE(ran) << done.load() << " cycles";
    EXPECT_EQ(host.IOThreadStatus(), 0);
    EXPECT_EQ(device->getDeviceState(), JvASPlugInDevice::kStateIdle);
    JvIOLog::Flush();

    // Input: cycles follow each other buffer by buffer, and every cycle that
    // found its frames in time holds the counter at the position of its
    // sample time, relative to the first such cycle.
    const Seen* anchor = nullptr;
    uint32_t step = 0;
    unsigned whole = 0;
    for (unsigned k = 0; k < kCycles; ++k) {
        if (k > 0) {
            EXPECT_EQ(seen[k].inputTime, seen[k - 1].inputTime + kFrames) << "cycle " << k;
        }
        if (!seen[k].counter)
            continue;
        ++whole;
        if (!anchor) {
            anchor = &seen[k];
            continue;
        }
        const uint64_t frames = uint64_t(seen[k].inputTime - anchor->inputTime);
        const uint32_t delta = (seen[k].first - anchor->first) & kCounterMask;
        if (step == 0) {
            ASSERT_EQ(delta % frames, 0u);
            step = uint32_t(delta / frames);
        }
        EXPECT_EQ(delta, uint32_t(frames * step) & kCounterMask) << "cycle " << k;
    }
    // Time waits for the thread, so only a machine too loaded for the rig's
    // clock to wait makes a cycle late; nearly all carry the counter.
    EXPECT_GE(whole, kCycles * 9 / 10) << device->InputUnderruns() << " underruns";
    EXPECT_NE(step, 0u);

    // Output: pulled first, so that nothing adds to the sink. The frames the
    // host wrote arrive in the order of their sample times: the longest run
    // of consecutive marks covers most of what the thread wrote.
    ASSERT_TRUE(rig.Unplug(rig.SynthId()));
    const std::vector<int32_t> samples = rig.Synth().FromHost().Sink().Samples();
    const unsigned sinkChannels = rig.Synth().FromHost().Sink().Format().channels;
    ASSERT_GT(sinkChannels, 0u);
    uint64_t run = 0, longest = 0;
    for (size_t f = 1; f < samples.size() / sinkChannels; ++f) {
        const uint32_t previous = uint32_t(samples[(f - 1) * sinkChannels]) >> 16;
        const uint32_t current = uint32_t(samples[f * sinkChannels]) >> 16;
        const bool next = previous != 0 && current == previous % kOutputMarkModulus + 1;
        run = next ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_GE(longest, uint64_t(kCycles) * kFrames * 3 / 4) << samples.size() / sinkChannels << " frames received";
}

TEST_F(ServerStackTest, PullingTheSynthesizerRetiresTheDeviceAndStoresItsSettings)
{
    Load();
    platform::log::Capture log;
    ASSERT_TRUE(rig.Unplug(rig.SynthId()));
    ASSERT_TRUE(rig.RunUntil([&] { return host.DeviceList().empty(); }, 2000));
    // Destroyed once the handler had run and the last reference went.
    ASSERT_TRUE(rig.RunUntil(
        [&] {
            JvASPlugInObject* object = JvASPlugInObjectMap::CopyObjectByObjectID(firstDevice);
            JvASPlugInObjectMap::ReleaseObject(object);
            return object == nullptr;
        },
        2000));
    EXPECT_TRUE(log.Contains("Service terminated"));
    CFPropertyListRef stored = host.CopyStored("com.morvex.TalvoZN");
    ASSERT_NE(stored, nullptr) << "the kernel's settings of the device, for the next activation";
    EXPECT_EQ(CFGetTypeID(stored), CFDictionaryGetTypeID());
    CFRelease(stored);
    const auto last = host.Notices().back();
    EXPECT_EQ(last.objectID, kAudioObjectPlugInObject);
}

TEST_F(ServerStackTest, SleepAndWakeReachTheKernelAndAskForAConfigurationChange)
{
    Load();
    platform::log::Capture log;
    platform::iokit::test::SystemSleep();
    ASSERT_TRUE(rig.RunUntil([&] { return DeviceRef(firstDevice)->InStreamingSuspended(); }, 2000));
    EXPECT_TRUE(log.Contains("PropertyNotificationHandler Received kIOMessageSystemWillSleep"));
    ASSERT_TRUE(rig.RunUntil([&] { return log.Contains("USB: Power OFF(sleep)"); }, 2000)) << "Req_SystemSleep";

    const size_t requests = host.ConfigurationRequests().size();
    platform::iokit::test::SystemWake();
    ASSERT_TRUE(rig.RunUntil([&] { return log.Contains("Received kIOMessageSystemHasPoweredOn"); }, 2000));
    // Five seconds later the device asks for the wake-up change, which the
    // host performs: streaming is no longer suspended.
    ASSERT_TRUE(rig.RunUntil([&] { return host.ConfigurationRequests().size() > requests; }, 6000));
    EXPECT_EQ(host.ConfigurationRequests().back().action, 0u);
    host.Settle();
    EXPECT_FALSE(DeviceRef(firstDevice)->InStreamingSuspended());
}

// Activation that cannot finish leaves the device listed but inactive.
TEST_F(ServerStackTest, ARefusedDescriptionChunkClosesTheConnection)
{
    platform::log::Capture log;
    // Calls to the kernel: connect, client ID, Varnak UID, then chunk 0.
    platform::iokit::test::FailConnectMethod(kAudioServerMethodCallDriver, 4, kIOReturnError);
    ASSERT_EQ(host.Load(&JvASPlugInCreate), 0);
    platform::iokit::test::FailConnectMethod(kAudioServerMethodCallDriver, 0, 0);
    rig.Run(200);
    ASSERT_TRUE(FindFirstDevice());
    DeviceRef device(firstDevice);
    ASSERT_NE(device.device, nullptr);
    EXPECT_FALSE(device->IsActive());
    EXPECT_FALSE(device->IsInitialized());
    EXPECT_EQ(device->getDeviceState(), JvASPlugInDevice::kStateIdle);
    EXPECT_TRUE(log.Contains(" GET APIDEVICEINFO failed at item 0"));
}

TEST_F(ServerStackTest, AnActiveFirmwareUpdaterKeepsTheDeviceClosed)
{
    ASSERT_TRUE(audioserver::test::LoadWhileFirmwareUpdates(host, key_t(0x66770000), [&] { rig.Run(200); }));
    ASSERT_TRUE(FindFirstDevice());
    DeviceRef device(firstDevice);
    ASSERT_NE(device.device, nullptr);
    EXPECT_FALSE(device->IsActive());
    EXPECT_FALSE(device->IsInitialized());
    EXPECT_STREQ(device->DeviceName(), "") << "nothing was read from the kernel";
}

// Another maker's mixer model: its mode is asked for at activation and its
// stored mixer values are sent when this driver configures it.
TEST(ServerStackProfileTest, AMixerModelIsAskedForItsModeAndGetsItsMixerValues)
{
    RigOptions options = Threads();
    options.plugSynthesizer = false;
    FullStackRig rig(options);
    const std::string profile =
        sim::test::StereoAudioProfile(kMixerMakerVendorID, kMixerProductA, "Mixer", "Desk", true);
    std::string error;
    ASSERT_NE(rig.PlugProfile(profile, kMixerMakerVendorID, kMixerProductA, 1, &error), 0u) << error;
    platform::log::Capture log;
    PlugInHost host;
    ASSERT_EQ(host.Load(&JvASPlugInCreate), 0);
    rig.Run(300);
    EXPECT_TRUE(log.Contains("MixerMode currentMode ")) << "the mode asked for";
    EXPECT_TRUE(log.Contains("Init MonMixPos AnalogInState 0 76")) << "stored values 12 with 0x40, knob 0";
    audioserver::test::UnloadDriver(host);
}

TEST_F(ServerStackTest, AStateChangeOfTheWrongSizeOnlyLogs)
{
    Load();
    platform::log::Capture log;
    JV_StateChange change{};
    change.size = 35;
    change.code = STC_INITCOMPLETE;
    JvASPlugInPlugIn::IOServiceInterestHandler(reinterpret_cast<void*>(uintptr_t(1)), 0x1234, kStateChangeMessage,
                                               &change);
    EXPECT_TRUE(log.Contains("AudioServer: pJV_StateChange->size != sizeof(JV_StateChange)  35 36"));
    EXPECT_FALSE(log.Contains("JvASPlugInDevice::InitComplete"));
}

// The power stand-in raises only sleep and wake; the other two power
// messages reach the device's handler through the plug-in's interest handler
// as the system would deliver them, and are only logged.
TEST_F(ServerStackTest, CanSleepAndWillNotSleepAreOnlyLogged)
{
    Load();
    io_service_t service = sim::rig::CopyFirstDriverService();
    ASSERT_NE(service, 0u);
    void* refCon = reinterpret_cast<void*>(uintptr_t(uint64_t(kAudioObjectPlugInObject) << 32 | service));
    const struct {
        UInt32 message;
        const char* line;
    } cases[] = {
        {kIOMessageCanSystemSleep, "AudioServer: PropertyNotificationHandler Received kIOMessageCanSystemSleep"},
        {kIOMessageSystemWillNotSleep, "AudioServer: PropertyNotificationHandler Received kIOMessageSystemWillNotSleep"},
    };
    DeviceRef device(firstDevice);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        platform::log::Capture log;
        const size_t requests = host.ConfigurationRequests().size();
        JvASPlugInPlugIn::IOServiceInterestHandler(refCon, service, c.message, nullptr);
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        rig.Run(50);
        EXPECT_FALSE(log.Contains("USB: Power OFF(sleep)")) << "no request reaches the kernel";
        EXPECT_FALSE(device->InStreamingSuspended());
        EXPECT_TRUE(device->IsActive());
        EXPECT_EQ(host.ConfigurationRequests().size(), requests);
    }
    EXPECT_EQ(IOObjectRelease(service), KERN_SUCCESS);
}

// RestartIO attaches the server client again without waiting for the
// kernel; a refusal is thrown and leaves the device idle.
TEST_F(ServerStackTest, RestartIOAttachesWithoutWaiting)
{
    Load();
    // The host's start fails at the attach: the rings stay mapped, nothing
    // is attached.
    platform::iokit::test::FailConnectMethod(2, 1, kIOReturnError);
    EXPECT_NE(host.StartIO(firstDevice, 44100, kFrames), 0);
    platform::iokit::test::FailConnectMethod(2, 0, 0);
    DeviceRef device(firstDevice);
    ASSERT_EQ(device->getDeviceState(), JvASPlugInDevice::kStateIdle);

    platform::log::Capture log;
    EXPECT_NO_THROW(device->RestartIO());
    EXPECT_EQ(device->getDeviceState(), JvASPlugInDevice::kStateAttached);
    EXPECT_TRUE(log.Contains("AudioServer: ..attaching"));
    EXPECT_FALSE(log.Contains("client not attached yet")) << "no wait for the ring";

    // The kernel refuses a second attach of the same client.
    log.Clear();
    EXPECT_THROW(device->RestartIO(), CAException);
    EXPECT_EQ(device->getDeviceState(), JvASPlugInDevice::kStateIdle);
    EXPECT_TRUE(log.Contains("AudioServer: ...attach failed"));
    EXPECT_TRUE(log.Contains("failed to start because of an error calling down to the driver"));
}

// After the device is pulled and the driver unloaded, nothing the device
// brought is left: no OSObject in the kernel stand-in, no IOKit name on the
// user side, no Core Foundation object.
TEST(ServerStackLeakTest, NothingIsLeftAfterUnplugAndUnload)
{
    RigOptions options = Threads();
    options.plugSynthesizer = false;
    FullStackRig rig(options);
    const long objects = platform::iokit::LiveObjects();
    const size_t names = platform::iokit::test::LiveNames();
    const long cfObjects = platform::cf::LiveObjects();
    {
        PlugInHost host;
        const platform::usb::DeviceId synth = rig.PlugSynthesizer(1);
        ASSERT_NE(synth, 0u);
        ASSERT_EQ(host.Load(&JvASPlugInCreate), 0);
        ASSERT_EQ(host.DeviceList().size(), 1u);
        const AudioObjectID id = host.DeviceList()[0];
        ASSERT_TRUE(rig.RunUntil([&] { return audioserver::test::DeviceInitialized(id); }, 3000));
        EXPECT_GT(platform::iokit::LiveObjects(), objects);
        EXPECT_GT(platform::iokit::test::LiveNames(), names);
        EXPECT_GT(platform::cf::LiveObjects(), cfObjects) << "the device's strings and settings";
        ASSERT_TRUE(rig.Unplug(synth));
        ASSERT_TRUE(rig.RunUntil([&] { return host.DeviceList().empty(); }, 3000));
        audioserver::test::UnloadDriver(host);
    }
    EXPECT_TRUE(rig.RunUntil(
        [&] { return platform::iokit::LiveObjects() == objects && platform::iokit::test::LiveNames() == names; },
        3000))
        << "OSObjects " << platform::iokit::LiveObjects() << " (were " << objects << "), names "
        << platform::iokit::test::LiveNames() << " (were " << names << ")";
    EXPECT_TRUE(rig.RunUntil([&] { return platform::cf::LiveObjects() == cfObjects; }, 1000))
        << "Core Foundation objects " << platform::cf::LiveObjects() << " (were " << cfObjects << ")";
}

} // namespace
