// The IO rule over generated sequences, for both user-space drivers at once:
// the device library's IO cycles (LibraryUnderRelayouts) and the server
// driver's host cycles (zero time stamp, ReadInput, WriteMix through the
// device's IO operations) on one input ring, interleaved with the kernel's
// deliveries and with other clients' configuration changes that lay every
// ring out again (wider, narrower, another rate, the same settings), some of
// them after a chosen access of a cycle to a ring's header (TrapAccesses),
// some while the server's client waits for its synchronisation; the kernel
// synchronises its clients, the library takes the configuration, the server
// hears the kernel's notice and the host performs what it asks; and the host
// sets the server's rate while its IO runs, performing the change the device
// asks for (the kernel restarts the stream at the rate asked).
// After each step: no access outside a buffer (the address checker), nothing
// handed on or written that is not the ring's frames at their positions or
// silence with a count, whole frames in every ring, and each client's time
// going on (the library's current time, the server's zero time stamp), and
// every service pass after a server cycle on the current layout finding the
// server's client anchored; after a rate the host set, the rate the device
// reports is the kernel's (a setting reported is a setting in force) and
// the host was told.
#include "drivers/audioserver/Plug-In/JvASConfigActions.h"
#include "drivers/audioserver/Plug-In/JvASPlugInPlugIn.h"
#include "drivers/audioserver/Plug-In/JvIOLog.h"
#include "drivers/audioserver/Plug-In/testing/RingDevice.h"
#include "drivers/client/device/testing/LibraryUnderRelayouts.h"
#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/testing/APIDeviceInfoBuilder.h"
#include "drivers/common/testing/KernelServiceStub.h"
#include "drivers/common/testing/RingKernel.h"
#include "drivers/common/testing/StoreTrap.h"
#include "platform/coreaudio/AudioDeviceProperties.h"
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/testing/PlugInHost.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using audioserver::test::RingDevice;
using drivercommon::test::RingKernel;
namespace clk = platform::clock;

constexpr unsigned kRate = 44100;
constexpr UInt32 kHostFrames = 256;

// The server driver as the host drives it: IO started and anchored on the
// shared input ring, host cycles of 256 frames whenever the input has them.
class ServerUnderRelayouts {
public:
    ServerUnderRelayouts(RingKernel& kernel, AudioSM& input) : mKernel(kernel)
    {
        mDevice.Configure(6, 6, 2, 2);
        // Output and input interfaces with the widths the layouts here use,
        // at both rates; the kernel restarts the stream with the settings the
        // device asks for (both streams kept: a stream of none is refused).
        drivercommon::test::APIDeviceInfoBuilder description(kMorvexVendorID, kTalvoZNProductID, 0x0100);
        description.configuration().interface(0, 1).interface(1).alternate(0, 0, 0);
        for (uint8_t width : {2, 4, 6})
            description.alternate(uint8_t(width / 2), 24, width).rates({kRate, 48000}).endpoint(0x01, 392);
        description.interface(2).alternate(0, 0, 0);
        for (uint8_t width : {2, 6, 8})
            description.alternate(uint8_t(width / 2), 24, width).rates({kRate, 48000}).endpoint(0x82, 392);
        mDevice.Describe(description.info());
        mDevice.SetKind(kMorvexVendorID, kTalvoZNProductID, true, mKernel.Rate()); // the kernel's rate in force
        mDevice.AnswerKernelRequests([this](uint32_t request, OSXDispatch& record) {
            switch (request) {
            case Req_PrepareNewConfigRegular: {
                const JvChannelSettings& asked = record.body.settings;
                if (asked.iInChannels == 0 || asked.iOutChannels == 0)
                    return false;
                mKernel.LayOut(asked.iInChannels, asked.iOutChannels, asked.iFrequency);
                TakeSettings();
                return true;
            }
            case Req_GetAllocatedBandWidth: record.body.words[0] = 0; return true;
            case Req_GetFreeBandWidth: record.body.words[0] = 1000; return true;
            default: return false;
            }
        });
        mDevice.UseOutputConverter(audioInt32CopyShift); // as a start chooses it
        mDevice.mpAudioSM_In = &input; // the kernel's one input ring of the device
        TakeSettings();
        mDevice.MarkInitialized();
        mDevice.MarkAttached();
        mDevice.MarkStarted();
        mDevice.MarkStreaming();
        mDevice.JvASPlugInObject::Activate();
    }

    AudioSM& Output() { return mDevice.Output(); }
    // The start: the server client attached (the kernel synchronises its
    // ring at its next pass), anchored once the kernel's input runs.
    void Attach() { Output().mClientState = 2; }
    void Start() { mDevice.AnchorAsStarted(); }

    // The kernel's state block says the kernel's settings.
    void TakeSettings()
    {
        mDevice.State().mChannelSettings = {mKernel.Rate(), mKernel.InChannels(), 24, mKernel.OutChannels(), 24, 0};
    }

    // The kernel's notice of a new configuration reaches the device; the
    // host performs every change the device asks for, as it comes.
    void HearNewConfiguration(platform::coreaudio::test::PlugInHost& host)
    {
        TakeSettings();
        const JV_StateChange notice = JV_StateChange::make(STC_NewConfig, 0, 0, 0);
        mDevice.KernelDriverNotificationHandler(&notice);
        PerformRequests(host);
    }

    // The host sets the rate while IO runs, then performs what the device
    // asks for. Once performed, the rate the device reports is the kernel's
    // (taken, or reported as not taken) and the host was told of it. True
    // when the change took the kernel to the rate.
    bool SetRate(platform::coreaudio::test::PlugInHost& host, unsigned rate)
    {
        const unsigned kernelBefore = mKernel.Rate();
        const size_t notices = host.Notices().size();
        const size_t requests = host.ConfigurationRequests().size();
        const Float64 asked = rate;
        mDevice.SetPropertyData(mDevice.GetObjectID(), 0, kNominalRate, 0, nullptr, sizeof asked, &asked);
        CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
        if (host.ConfigurationRequests().size() == requests)
            return false; // the rate the device reports already: nothing to change
        PerformRequests(host);
        const Float64 reported = ReportedRate();
        EXPECT_EQ(reported, Float64(mKernel.Rate())) << "the rate reported is not the rate in force";
        bool told = false;
        const auto all = host.Notices();
        for (size_t i = notices; i < all.size(); ++i)
            for (const AudioObjectPropertyAddress& a : all[i].addresses)
                told |= all[i].objectID == mDevice.GetObjectID() && a.mSelector == kNominalRate.mSelector;
        EXPECT_TRUE(told) << "the host was not told of the rate";
        return kernelBefore != rate && mKernel.Rate() == rate;
    }

    static constexpr AudioObjectPropertyAddress kNominalRate{
        kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};

    Float64 ReportedRate() const
    {
        Float64 rate = 0;
        UInt32 size = 0;
        mDevice.GetPropertyData(mDevice.GetObjectID(), 0, kNominalRate, 0, nullptr, sizeof rate, size, &rate);
        return rate;
    }

    // The host performs every change the device asks for, as it comes.
    void PerformRequests(platform::coreaudio::test::PlugInHost& host)
    {
        for (int round = 0; round < 4; ++round) {
            CADispatchQueue::GetGlobalSerialQueue().Dispatch(true, [] {});
            const auto requests = host.ConfigurationRequests();
            if (requests.size() == mPerformed)
                break;
            for (; mPerformed < requests.size(); ++mPerformed)
                mAnswers.push_back(mDevice.PerformConfigChange(requests[mPerformed].action, requests[mPerformed].info));
        }
    }

    // One host cycle when the input ring holds its frames (`relaid`: after
    // access `access` of the cycle to the header of the input ring, or of
    // the output ring, the rings are laid out anew as the kernel prepared).
    void Cycle(bool relaid = false, bool outputRing = false, size_t access = 0)
    {
        const uint64_t from = mTime + mDevice.InitialInFramePos();
        const AudioSM& input = *mDevice.mpAudioSM_In.load();
        if (from + kHostFrames > input.getFramePos() || from + input.mMaxFrames.load() < input.getFramePos())
            return; // the host's time is not there (yet, or any more)
        const uint32_t layout = mKernel.Layout();
        const unsigned ringChannels = input.mChannelsPerFrame; // the host gets these, the rest of its own silent
        const UInt32 underruns = mDevice.InputUnderruns(), relayouts = mDevice.InputRelayouts();
        const UInt32 outRelayouts = mDevice.OutputRelayouts();
        // The host's buffers are as wide as the device reports its streams
        // (a host told of new formats sizes them anew).
        const unsigned hostIn = mDevice.ReportedChannelSettings().iInChannels;
        const unsigned hostOut = mDevice.ReportedChannelSettings().iOutChannels;
        std::vector<int32_t> in(kHostFrames * hostIn, -1);
        std::vector<int32_t> mix(kHostFrames * hostOut);
        for (UInt32 f = 0; f < kHostFrames; ++f)
            for (unsigned c = 0; c < hostOut; ++c)
                mix[f * hostOut + c] = RingKernel::Sample(mLayoutOut, mTime + f, c) * 256;
        AudioServerPlugInIOCycleInfo cycle{};
        cycle.mInputTime.mSampleTime = Float64(mTime);
        cycle.mOutputTime.mSampleTime = Float64(mTime);
        const uint64_t writeAt = mTime + mDevice.InitialOutFramePos() + mDevice.OutputWriteOffset();
        auto run = [&] {
            Float64 sample;
            UInt64 hostTime, seed;
            mDevice.GetZeroTimeStamp(sample, hostTime, seed);
            mDevice.DoIOOperation(0, kAudioServerPlugInIOOperationReadInput, kHostFrames, cycle, in.data(), nullptr);
            mDevice.DoIOOperation(0, kAudioServerPlugInIOOperationWriteMix, kHostFrames, cycle, mix.data(), nullptr);
        };
        if (relaid) {
            AudioSM& ring = outputRing ? Output() : *mDevice.mpAudioSM_In.load();
            size_t seen = 0;
            drivercommon::test::TrapAccesses(&ring.mChannelsPerFrame, 4, run, [&] {
                if (seen++ == access)
                    mKernel.MakeLayOut();
            });
        } else {
            run();
        }
        // The ring's frames of the host's positions (the host's channels
        // beyond the ring's silent), then silence counted as an underrun; or
        // silence throughout, counted as a re-layout.
        size_t whole = 0;
        for (RingKernel::Tag tag; whole < kHostFrames; ++whole) {
            bool frame = true;
            for (unsigned c = 0; c < hostIn && frame; ++c)
                frame = c < ringChannels ? RingKernel::Decode(in[whole * hostIn + c], tag) && tag.channel == c &&
                                               tag.layout == (layout & 31) && tag.position == ((from + whole) & 4095)
                                         : in[whole * hostIn + c] == 0;
            if (!frame)
                break;
        }
        for (size_t i = whole * hostIn; i < in.size(); ++i)
            ASSERT_EQ(in[i], 0) << "input frame " << i / hostIn << " neither the ring's nor silence";
        if (whole < kHostFrames) {
            EXPECT_TRUE(mDevice.InputUnderruns() != underruns || mDevice.InputRelayouts() != relayouts)
                << "silence handed on without a count";
        }
        if (!relaid && mDevice.OutputRelayouts() == outRelayouts) {
            for (UInt32 f : {0u, kHostFrames - 1}) {
                EXPECT_TRUE(RingKernel::Carries(Output(), writeAt + f, mLayoutOut, mTime + f,
                                                std::min(hostOut, Output().mChannelsPerFrame)))
                    << "output frame " << f;
            }
        }
        mTime += kHostFrames;
        ++mCycles;
    }

    // The zero time stamp: once handed out, never the idle (0, 0) again,
    // and never back.
    void CheckTime()
    {
        Float64 sample = 0;
        UInt64 hostTime = 0, seed = 0;
        mDevice.GetZeroTimeStamp(sample, hostTime, seed);
        if (mLastHost != 0) {
            EXPECT_NE(hostTime, 0u) << "the idle zero time stamp while IO runs";
            EXPECT_GE(sample, mLastSample) << "the zero time stamp went back";
            EXPECT_GE(hostTime, mLastHost) << "the zero time stamp went back";
        }
        mLastSample = sample;
        mLastHost = hostTime;
    }

    size_t Cycles() const { return mCycles; }
    UInt32 Relayouts() { return mDevice.InputRelayouts() + mDevice.OutputRelayouts(); }

private:
    RingKernel& mKernel;
    RingDevice mDevice;
    uint64_t mTime = 0; // the host's next sample time
    uint32_t mLayoutOut = 7; // the host's output frames carry this layout in their tags
    size_t mPerformed = 0;
    std::vector<OSStatus> mAnswers; // the device's answer to each change performed
    size_t mCycles = 0;
    Float64 mLastSample = 0;
    UInt64 mLastHost = 0;
};

struct Settings {
    unsigned in, out, rate;
};

TEST(ClientsUnderRelayouts, GeneratedSequencesKeepTheIORuleForTheLibraryAndTheServer)
{
    platform::test::TempRoot root;
    clk::ScopedVirtual clock{clk::kNsPerSec, true};
    platform::coreaudio::test::PlugInHost host;
    JvASPlugInPlugIn::SetHost(host.Host());
    {
        clienttest::LibraryUnderRelayouts library;
        ASSERT_TRUE(library.Ready());
        RingKernel kernel(library.Input(), 6, 2, kRate);
        ServerUnderRelayouts server(kernel, library.Input());
        kernel.AddClient(library.Output());
        kernel.AddClient(server.Output());
        uint64_t delivered = 0;
        auto deliver = [&](unsigned frames) {
            clk::Advance(uint64_t(frames) * (clk::kNsPerSec / kernel.Rate()));
            kernel.Deliver(frames, clk::Now());
            delivered += frames;
        };
        server.Attach();
        kernel.Synchronise();
        deliver(512);
        server.Start();
        library.TakeConfiguration(kernel, 256);

        static constexpr Settings kLayouts[] = {{6, 2, kRate}, {8, 2, kRate}, {2, 2, kRate}, {6, 4, kRate},
                                                {6, 2, 48000}, {2, 6, 48000}};
        static constexpr unsigned kDeliveries[] = {64, 128, 256, 300, 512};
        enum Step {
            kDeliver,
            kLibrary,
            kLibraryRelaid,
            kServer,
            kServerRelaid,
            kChange,
            kSynchronise,
            kTake,
            kHear,
            kChangeWhileServerWaits,
            kSetRate
        };
        static constexpr int kWeights[] = {30, 15, 3, 15, 3, 2, 10, 8, 8, 3, 3};
        int ratesTaken = 0; // rates the host set while IO ran and the kernel took
        int anchoredAfterWaiting = 0; // re-layouts while the server waited, a server cycle, a service pass
        constexpr int kSequences = 16;
        constexpr int kSteps = 60;
        for (int seed = 1; seed <= kSequences; ++seed) {
            std::mt19937 generator{uint32_t(seed)};
            auto pick = [&generator](size_t count) { return size_t(generator() % count); };
            std::discrete_distribution<int> steps(std::begin(kWeights), std::end(kWeights));
            bool serverCycledSinceLayout = false; // a whole server cycle ran on the current layout
            bool relaidWhileServerWaited = false;
            for (int n = 0; n < kSteps; ++n) {
                int step = steps(generator);
                // A ring is laid out again only once its clients have been
                // synchronised on the previous layout (the kernel's pass
                // comes long before a restart is over).
                const bool synchronised = library.Output().mClientState.load() == 1 &&
                                          server.Output().mClientState.load() == 1;
                if ((step == kLibraryRelaid || step == kServerRelaid || step == kChange || step == kSetRate) &&
                    !synchronised)
                    step = kSynchronise;
                const std::string name = "seed " + std::to_string(seed) + " step " + std::to_string(n) + " kind " +
                                         std::to_string(step);
                SCOPED_TRACE(name);
                const Settings current{kernel.InChannels(), kernel.OutChannels(), kernel.Rate()};
                const Settings& layout = pick(2) ? current : kLayouts[pick(std::size(kLayouts))];
                const bool relaid = step == kLibraryRelaid || step == kServerRelaid;
                const uint64_t clockBefore = clk::Now(), deliveredBefore = delivered;
                const size_t serverCycles = server.Cycles();
                if (relaid || step == kChange)
                    kernel.PrepareLayOut(layout.in, layout.out, layout.rate);
                switch (step) {
                case kDeliver: deliver(kDeliveries[pick(std::size(kDeliveries))]); break;
                case kLibrary: library.Cycle(kernel); break;
                case kLibraryRelaid: library.CycleRelaidAt(kernel, pick(2) != 0, pick(24)); break;
                case kServer: server.Cycle(); break;
                case kServerRelaid: server.Cycle(true, pick(2) != 0, pick(24)); break;
                case kChange: kernel.MakeLayOut(); break;
                case kSynchronise:
                    kernel.Synchronise();
                    // Whatever the re-layouts, a server client that has run a
                    // cycle since is anchored by the service pass.
                    if (serverCycledSinceLayout) {
                        EXPECT_EQ(server.Output().mClientState.load(), 1u) << "the server's client was left unanchored";
                        anchoredAfterWaiting += relaidWhileServerWaited;
                        relaidWhileServerWaited = false;
                    }
                    break;
                case kTake: library.TakeConfiguration(kernel); break;
                case kHear: server.HearNewConfiguration(host); break;
                case kChangeWhileServerWaits:
                    // Forced at that moment: a restart puts the synchronised
                    // client to waiting, and another comes before the service
                    // pass.
                    if (server.Output().mClientState.load() == 1)
                        kernel.LayOut(current.in, current.out, current.rate);
                    kernel.LayOut(layout.in, layout.out, layout.rate);
                    relaidWhileServerWaited = true;
                    break;
                case kSetRate: {
                    // Mostly the other rate; sometimes the one in force.
                    const unsigned rate = pick(4) == 0 ? kernel.Rate() : kernel.Rate() == kRate ? 48000 : kRate;
                    ratesTaken += server.SetRate(host, rate);
                    break;
                }
                }
                // The kernel's state block says the settings of its last
                // restart, as the kernel writes it.
                if (relaid || step == kChange || step == kChangeWhileServerWaits)
                    server.TakeSettings();
                if (step == kServer && server.Cycles() != serverCycles)
                    serverCycledSinceLayout = true;
                if (relaid || step == kChange || step == kChangeWhileServerWaits || step == kSetRate)
                    serverCycledSinceLayout = false;
                const bool rings = step != kDeliver && step != kSynchronise;
                // The server's waits (late frames, its notice, an anchoring)
                // move the clock on without frames.
                const bool clockFollowed =
                    clk::Now() - clockBefore == (delivered - deliveredBefore) * (clk::kNsPerSec / kernel.Rate());
                library.Check(kernel, rings, clockFollowed);
                if (rings) {
                    uint64_t where = 0;
                    EXPECT_TRUE(RingKernel::FramesWhole(server.Output(), where)) << "server output frame " << where;
                }
                server.CheckTime();
                if (testing::Test::HasFatalFailure())
                    return;
            }
        }
        EXPECT_GT(library.Calls(), 0u);
        EXPECT_GT(server.Cycles(), 0u);
        EXPECT_GT(library.RelaidCycles() + server.Relayouts(), 0u) << "no cycle met a re-layout";
        EXPECT_GT(anchoredAfterWaiting, 0) << "the server's client never waited through a re-layout";
        EXPECT_GT(ratesTaken, 0) << "no rate set while IO ran was taken";
    }
    JvIOLog::Flush();
    kernelstub::RemoveAllServices();
    JvASPlugInPlugIn::SetHost(nullptr);
}

} // namespace
