// The device library's IO cycle against rings that other clients'
// configuration changes lay out again at any moment (the kernel's side played
// by RingKernel on the stub's rings): a re-layout forced after each access a
// cycle makes to a ring's header (TrapAccesses), and generated sequences of
// cycles, deliveries, re-layouts (wider, narrower, another rate, the same
// settings), the kernel's synchronisation and the library taking the new
// configuration. After each step: no access outside a buffer (the address
// checker), no frame handed on that the ring did not hold at its position
// (silence only with a count), no frame in either ring that is not whole,
// each buffer's output at its place, and the host's time going on.
#include "drivers/client/device/testing/StubCycleDevice.h"
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "drivers/common/testing/RingKernel.h"
#include "drivers/common/testing/StoreTrap.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using drivercommon::test::RingKernel;
namespace clk = platform::clock;

constexpr unsigned kRate = 44100;
constexpr unsigned kIn = clienttest::StubCycleDevice::kIn;
constexpr unsigned kOut = clienttest::StubCycleDevice::kOut;
// The header of a ring: the pages from its channel count to its end.
constexpr size_t kHeaderPages = 4;

// What the IOProc was handed in one call.
struct Call {
    unsigned frames = 0;
    bool silent = true;
    bool whole = true; // one layout, each frame's channels in order, positions consecutive
    RingKernel::Tag first;
};

struct Checker {
    std::vector<Call> calls;
};

// Records each call's input and answers with output frames that carry the
// tags of the input frames (scaled up by 256, which the cycle takes back
// out), silence for silence.
OSStatus CheckingProc(UInt32 frames, const AudioTimeStamp*, const AudioBufferList* in, const AudioTimeStamp*,
                      AudioBufferList* out, const AudioTimeStamp*, void* data)
{
    Call call;
    call.frames = frames;
    const unsigned channels = in->mNumberBuffers ? in->mBuffers[0].mNumberChannels : 0;
    const auto* samples = channels ? static_cast<const int32_t*>(in->mBuffers[0].mData) : nullptr;
    for (unsigned f = 0; samples && f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c) {
            const int32_t sample = samples[f * channels + c];
            call.silent = call.silent && sample == 0;
            RingKernel::Tag tag;
            if (!RingKernel::Decode(sample, tag) || tag.channel != c) {
                call.whole = false;
            } else if (f == 0 && c == 0) {
                call.first = tag;
            } else if (tag.layout != call.first.layout || tag.position != ((call.first.position + f) & 4095)) {
                call.whole = false;
            }
        }
    call.whole = call.whole && !call.silent && samples;
    const unsigned outChannels = out->mBuffers[0].mNumberChannels;
    if (auto* output = static_cast<int32_t*>(out->mBuffers[0].mData))
        for (unsigned f = 0; f < frames; ++f)
            for (unsigned c = 0; c < outChannels; ++c)
                output[f * outChannels + c] =
                    call.whole ? RingKernel::Sample(call.first.layout, call.first.position + f, c) * 256 : 0;
    static_cast<Checker*>(data)->calls.push_back(call);
    return 0;
}

struct Settings {
    unsigned in, out, rate;
};

class IOCycleRelayout : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        mStub = std::make_unique<clienttest::StubCycleDevice>(CheckingProc, &mChecker);
        ASSERT_TRUE(mStub->ready());
        mKernel = std::make_unique<RingKernel>(mStub->input(), kIn, kOut, kRate);
        mKernel->AddClient(mStub->output());
        for (AudioSM* ring : {&mStub->input(), &mStub->output()})
            ASSERT_EQ(drivercommon::test::PageOf(&ring->mChannelsPerFrame), &ring->mChannelsPerFrame);
    }
    void TearDown() override
    {
        mStub.reset();
        ServiceFixture::TearDown();
    }

    QvOSXDevice& Device() { return mStub->device(); }
    AudioSM& In() { return mStub->input(); }
    AudioSM& Out() { return mStub->output(); }
    uint64_t Relaid() { return Device().mIOEvents.count(IOEventLog::kRelaidCycle); }

    // The kernel delivers `frames` frames; the host clock moves on by them.
    void Deliver(unsigned frames)
    {
        clk::Advance(uint64_t(frames) * (clk::kNsPerSec / mKernel->Rate()));
        mKernel->Deliver(frames, clk::Now());
        mDelivered += frames;
    }
    // The library takes the kernel's configuration, as its configuration
    // notice does: the settings from the state block, new IO buffers.
    void TakeConfiguration(unsigned frames = 0)
    {
        Device().m_pDriverSM->mChannelSettings = {mKernel->Rate(), mKernel->InChannels(), 24,
                                                  mKernel->OutChannels(), 24, 0};
        if (frames != 0)
            Device().mFrameSize.set(frames, false);
        Device().createIOBuffers();
    }

    // One cycle, with the rings laid out anew as prepared after the
    // cycle's access number `access` to the header of `ring` (counted from
    // 0; none when the cycle makes fewer). Answers whether that happened.
    bool CycleRelaidAt(AudioSM& ring, size_t access)
    {
        size_t seen = 0;
        bool made = false;
        drivercommon::test::TrapAccesses(
            &ring.mChannelsPerFrame, kHeaderPages, [&] { Device().onUSBProc(true); },
            [&] {
                if (seen++ == access)
                    made = mKernel->MakeLayOut();
            });
        return made;
    }

    // Runs a cycle (`relaid`: the rings laid out during it, at a point
    // `cycle` chooses) and checks what it handed on and wrote.
    template <class Cycle>
    void CheckedCycle(Cycle cycle, bool relaid)
    {
        const uint32_t layout = mKernel->Layout();
        const uint64_t written = mKernel->Position();
        const uint64_t readFrom = Out().mClientFramePos.load();
        const uint64_t writeFrom = Out().getFramePos();
        const uint32_t overruns = Device().mInputOverruns.load();
        const uint64_t relaidBefore = Relaid();
        const size_t from = mChecker.calls.size();
        cycle();
        const bool jumped = Device().mInputOverruns.load() != overruns;
        const bool counted = Relaid() != relaidBefore;
        EXPECT_TRUE(!counted || relaid) << "counted without a re-layout";
        uint64_t position = readFrom;
        for (size_t i = from; i < mChecker.calls.size(); ++i) {
            const Call& call = mChecker.calls[i];
            if (i == from && jumped)
                position = written - call.frames;
            SCOPED_TRACE(testing::Message() << "call " << i - from << " of the cycle, position " << position);
            if (call.silent) {
                EXPECT_TRUE(counted) << "silence handed on without a count";
            } else {
                ASSERT_TRUE(call.whole) << "garbled frames handed on";
                EXPECT_EQ(call.first.layout, layout & 31) << "frames of another layout";
                EXPECT_EQ(call.first.position, position & 4095) << "frames of another position";
                EXPECT_LE(position + call.frames, written) << "frames not written yet";
                if (!relaid) {
                    // The output at its place: the write position as it went on, ahead.
                    const uint64_t at = writeFrom + (i - from) * call.frames + Device().getOutWriteAhead();
                    for (unsigned f : {0u, call.frames - 1})
                        EXPECT_TRUE(RingKernel::Carries(Out(), at + f, layout, position + f, kOut)) << "frame " << f;
                }
            }
            position += call.frames;
        }
    }

    // After every step: both rings hold whole frames only (looked at where
    // a cycle or a re-layout may have written them), and the host's time has
    // gone on (never back, never past the frames delivered).
    void CheckRingsAndTime(const std::string& step, bool rings = true)
    {
        SCOPED_TRACE(step);
        uint64_t where = 0;
        if (rings) {
            EXPECT_TRUE(RingKernel::FramesWhole(Out(), where)) << "output frame " << where;
            EXPECT_TRUE(RingKernel::FramesWhole(In(), where)) << "input frame " << where;
        }
        const TimestampFilter& filter = Device().mTimestampFilter;
        if (filter.mFirstHostTime == 0)
            return;
        // The filter's first update counts the input offset, the later ones
        // the frames since that update's read position (the time line's
        // start, as specified; not compared).
        const double stamp = filter.nowTimeStamp().mSampleTime;
        const double now = filter.currentTime().mSampleTime;
        if (!mStarted) {
            mStarted = true;
            mStartHostTime = filter.nowTimeStamp().mHostTime;
        } else if (mLastStampHost != mStartHostTime) {
            EXPECT_GE(stamp, mLastStamp) << "the now stamp went back";
            EXPECT_GE(now, mLastNow) << "the current time went back";
        }
        mLastStamp = stamp;
        mLastStampHost = filter.nowTimeStamp().mHostTime;
        // Compared only at the rate the frames come at: a time extrapolated
        // at another rate (the library has not yet taken the kernel's) may
        // run ahead of the frames.
        mLastNow = filter.mSampleRate == mKernel->Rate() ? now : 0;
        EXPECT_LE(now, double(mDelivered + 2 * 131072)) << "the current time ran off";
    }

    platform::test::TempRoot mRoot;
    clk::ScopedVirtual mClock{clk::kNsPerSec, true};
    Checker mChecker;
    std::unique_ptr<clienttest::StubCycleDevice> mStub;
    std::unique_ptr<RingKernel> mKernel;
    uint64_t mDelivered = 0;
    bool mStarted = false;
    uint64_t mStartHostTime = 0; // the first update's stamp
    uint64_t mLastStampHost = 0;
    double mLastStamp = 0;
    double mLastNow = 0;
};

// Another client lays the rings out again, wider, narrower or as they were,
// after each access the cycle makes to the header of one of them: the
// cycle's buffers are never read or written past their end (1024 frames of
// two outputs into a ring of four, 512 into six; 1024 frames of six inputs
// from a ring of eight), what it hands on is the ring's or counted silence,
// and the next cycles take the new layout once the library has.
TEST_F(IOCycleRelayout, ARingLaidOutAgainAfterAnyAccessOfACycleIsNeverAccessedPastTheCyclesBuffers)
{
    const struct {
        const char* name;
        bool output; // the ring whose header is watched
        unsigned frames;
        Settings after;
    } cases[] = {
        {"outputs 2 to 4, 1024 frames", true, 1024, {kIn, 4, kRate}},
        {"outputs 2 to 6, 512 frames", true, 512, {kIn, 6, kRate}},
        {"inputs 6 to 8, 1024 frames", false, 1024, {8, kOut, kRate}},
        {"inputs 6 to 2, 256 frames", false, 256, {2, kOut, kRate}},
        {"the same settings, 256 frames", false, 256, {kIn, kOut, kRate}},
        {"another rate, 256 frames", true, 256, {kIn, kOut, 48000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t access = 0;
        for (bool made = true; made; ++access) {
            SCOPED_TRACE(testing::Message() << "after access " << access);
            // As before: the library's layout and buffers, frames waiting.
            mKernel->LayOut(kIn, kOut, kRate);
            mKernel->Synchronise();
            TakeConfiguration(c.frames);
            Deliver(2 * c.frames);
            CheckedCycle([&] { Device().onUSBProc(true); }, false);
            Deliver(c.frames);
            mKernel->PrepareLayOut(c.after.in, c.after.out, c.after.rate);
            CheckedCycle([&] { made = CycleRelaidAt(c.output ? Out() : In(), access); }, true);
            CheckRingsAndTime("the cycle laid out again");
            // The kernel synchronises the client, the library takes the new
            // configuration: the next cycle moves the new layout's frames.
            mKernel->Synchronise();
            TakeConfiguration();
            Deliver(c.frames);
            const size_t calls = mChecker.calls.size();
            CheckedCycle([&] { Device().onUSBProc(true); }, false);
            ASSERT_GT(mChecker.calls.size(), calls) << "the new layout was taken";
            EXPECT_EQ(mChecker.calls.back().first.layout, mKernel->Layout() & 31);
            CheckRingsAndTime("the cycle after");
            ASSERT_LT(access, 200u) << "a cycle of bounded accesses";
        }
    }
}

// A kernel restart that keeps the settings (another client's selector
// change) lays the input ring out again and synchronises the client on its
// new frames, whose positions start again below those read before: the
// host's current time goes on from where it stood (on the old code it
// jumped by 2^64).
TEST_F(IOCycleRelayout, TheHostsTimeRunsOnAcrossARingLaidOutAgain)
{
    TakeConfiguration(256);
    for (int i = 0; i < 40; ++i) {
        Deliver(256);
        CheckedCycle([&] { Device().onUSBProc(true); }, false);
        CheckRingsAndTime("before");
    }
    const double before = Device().mTimestampFilter.currentTime().mSampleTime;
    mKernel->LayOut(kIn, kOut, kRate);
    mKernel->Synchronise();
    clk::Advance(100 * (clk::kNsPerSec / kRate)); // the restart's own time
    for (int i = 0; i < 4; ++i) {
        Deliver(256);
        CheckedCycle([&] { Device().onUSBProc(true); }, false);
        CheckRingsAndTime("after");
    }
    const double after = Device().mTimestampFilter.currentTime().mSampleTime;
    EXPECT_GE(after, before + 4 * 256);
    EXPECT_LE(after, before + 4 * 256 + 100 + 256);
}

// The rule over sequences, not only the cases above: generated sequences
// (fixed seeds, named on failure) of the kernel's deliveries (now and then
// more than a ring), the library's cycles, cycles with the rings laid out
// again after a chosen access to a ring's header, other clients' changes
// between cycles (wider, narrower, another rate, the same settings), the
// kernel's synchronisation of the client, and the library taking the
// configuration with a frame size of its own; each step checked.
TEST_F(IOCycleRelayout, GeneratedSequencesKeepTheIORule)
{
    static constexpr Settings kLayouts[] = {{kIn, kOut, kRate}, {8, kOut, kRate}, {2, kOut, kRate},
                                            {kIn, 4, kRate},    {kIn, 6, kRate},  {kIn, kOut, 48000},
                                            {2, 6, 48000},      {4, 4, kRate}};
    static constexpr unsigned kFrameSizes[] = {128, 256, 512, 1024};
    static constexpr unsigned kDeliveries[] = {64, 128, 256, 300, 512, 1024};
    enum Step { kDeliver, kCycle, kCycleRelaid, kChange, kSynchronise, kTake };
    static constexpr int kWeights[] = {35, 35, 6, 3, 11, 10};
    constexpr int kSequences = 24;
    constexpr int kSteps = 60;
    TakeConfiguration(256);
    for (int seed = 1; seed <= kSequences; ++seed) {
        std::mt19937 generator{uint32_t(seed)};
        auto pick = [&generator](size_t count) { return size_t(generator() % count); };
        std::discrete_distribution<int> steps(std::begin(kWeights), std::end(kWeights));
        for (int n = 0; n < kSteps; ++n) {
            int step = steps(generator);
            // The kernel's service pass synchronises a client within a
            // millisecond, long before a restart is over: a ring is laid out
            // again only once the previous layout has been synchronised (a
            // ring laid out again while it still waits is left unsynchronised
            // until its client attaches again).
            if ((step == kCycleRelaid || step == kChange) && Out().mClientState.load() != 1)
                step = kSynchronise;
            const std::string name = "seed " + std::to_string(seed) + " step " + std::to_string(n) + " kind " +
                                     std::to_string(step);
            SCOPED_TRACE(name);
            // Half the changes keep the settings (a restart for a selector or
            // a clock source), half take others.
            const Settings current{mKernel->InChannels(), mKernel->OutChannels(), mKernel->Rate()};
            const Settings& layout = pick(2) ? current : kLayouts[pick(std::size(kLayouts))];
            switch (step) {
            case kDeliver:
                Deliver(pick(16) == 0 ? unsigned(In().mMaxFrames.load()) + 256 : kDeliveries[pick(std::size(kDeliveries))]);
                break;
            case kCycle:
                CheckedCycle([&] { Device().onUSBProc(true); }, false);
                break;
            case kCycleRelaid: {
                mKernel->PrepareLayOut(layout.in, layout.out, layout.rate);
                const size_t access = pick(24);
                AudioSM& ring = pick(2) ? Out() : In();
                CheckedCycle([&] { CycleRelaidAt(ring, access); }, true);
                break;
            }
            case kChange:
                mKernel->LayOut(layout.in, layout.out, layout.rate);
                break;
            case kSynchronise:
                mKernel->Synchronise();
                break;
            case kTake:
                TakeConfiguration(kFrameSizes[pick(std::size(kFrameSizes))]);
                break;
            }
            CheckRingsAndTime(name, step == kCycle || step == kCycleRelaid || step == kChange);
            if (HasFatalFailure())
                return;
        }
    }
    EXPECT_GT(Relaid(), 0u) << "no cycle met a re-layout";
    EXPECT_GT(Device().mInputOverruns.load(), 0u) << "no reader fell behind";
}

} // namespace
