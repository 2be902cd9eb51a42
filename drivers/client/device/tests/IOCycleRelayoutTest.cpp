// The device library's IO cycle against rings that other clients'
// configuration changes lay out again at any moment (the kernel's side played
// by RingKernel on the stub's rings, the checks by LibraryUnderRelayouts): a
// re-layout forced after each access a cycle makes to a ring's header
// (TrapAccesses), a restart that keeps the settings, and generated
// sequences of cycles, deliveries, re-layouts (wider, narrower, another rate,
// the same settings), the kernel's synchronisation and the library taking
// the configuration. After each step: no access outside a buffer (the
// address checker), no frame handed on that the ring did not hold at its
// position (silence only with a count), no frame in either ring that is not
// whole, each buffer's output at its place, and the host's time going on.
#include "drivers/client/device/testing/LibraryUnderRelayouts.h"
#include "drivers/client/discovery/tests/ServiceFixture.h"
#include "drivers/common/testing/RingKernel.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"

#include <memory>
#include <random>
#include <string>

namespace {

using drivercommon::test::RingKernel;
namespace clk = platform::clock;

constexpr unsigned kRate = 44100;
constexpr unsigned kIn = 6;
constexpr unsigned kOut = 2;

struct Settings {
    unsigned in, out, rate;
};

class IOCycleRelayout : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        Start();
    }
    void TearDown() override
    {
        mKernel.reset();
        mLibrary.reset();
        ServiceFixture::TearDown();
    }
    // A library of its own, streaming from the start (its time line not yet
    // begun), against a kernel of its own.
    void Start()
    {
        mKernel.reset();
        mLibrary = std::make_unique<clienttest::LibraryUnderRelayouts>();
        ASSERT_TRUE(mLibrary->Ready());
        mKernel = std::make_unique<RingKernel>(mLibrary->Input(), kIn, kOut, kRate);
        mKernel->AddClient(mLibrary->Output());
    }

    // The kernel delivers `frames` frames; the host clock moves on by them.
    void Deliver(unsigned frames)
    {
        clk::Advance(uint64_t(frames) * (clk::kNsPerSec / mKernel->Rate()));
        mKernel->Deliver(frames, clk::Now());
    }
    void Check(const std::string& step, bool rings = true)
    {
        SCOPED_TRACE(step);
        mLibrary->Check(*mKernel, rings);
    }

    platform::test::TempRoot mRoot;
    clk::ScopedVirtual mClock{clk::kNsPerSec, true};
    std::unique_ptr<clienttest::LibraryUnderRelayouts> mLibrary;
    std::unique_ptr<RingKernel> mKernel;
};

// Another client lays the rings out again, wider or as they were (narrower
// and at other rates in the generated sequences below), after each access
// the cycle makes to the header of one of them: the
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
        {"the same settings, 256 frames", false, 256, {kIn, kOut, kRate}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t access = 0;
        for (bool made = true; made; ++access) {
            SCOPED_TRACE(testing::Message() << "after access " << access);
            // As before: the library's layout and buffers, frames waiting.
            mKernel->LayOut(kIn, kOut, kRate);
            mKernel->Synchronise();
            mLibrary->TakeConfiguration(*mKernel, c.frames);
            Deliver(2 * c.frames);
            mLibrary->Cycle(*mKernel);
            Deliver(c.frames);
            mKernel->PrepareLayOut(c.after.in, c.after.out, c.after.rate);
            made = mLibrary->CycleRelaidAt(*mKernel, c.output, access);
            Check("the cycle laid out again");
            // The kernel synchronises the client, the library takes the new
            // configuration: the next cycle moves the new layout's frames.
            mKernel->Synchronise();
            mLibrary->TakeConfiguration(*mKernel);
            Deliver(c.frames);
            const size_t calls = mLibrary->Calls();
            mLibrary->Cycle(*mKernel);
            ASSERT_GT(mLibrary->Calls(), calls) << "the new layout was taken";
            EXPECT_EQ(mLibrary->LastLayout(), mKernel->Layout() & 31);
            Check("the cycle after", false);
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
    mLibrary->TakeConfiguration(*mKernel, 256);
    for (int i = 0; i < 40; ++i) {
        Deliver(256);
        mLibrary->Cycle(*mKernel);
        Check("before");
    }
    const double before = mLibrary->CurrentSampleTime();
    mKernel->LayOut(kIn, kOut, kRate);
    mKernel->Synchronise();
    clk::Advance(100 * (clk::kNsPerSec / kRate)); // the restart's own time
    for (int i = 0; i < 4; ++i) {
        Deliver(256);
        mLibrary->Cycle(*mKernel);
        Check("after");
    }
    const double after = mLibrary->CurrentSampleTime();
    EXPECT_GE(after, before + 4 * 256);
    EXPECT_LE(after, before + 4 * 256 + 100 + 256);
}

// The rule over sequences, not only the cases above: generated sequences
// (fixed seeds, named on failure) of the kernel's deliveries (now and then
// more than a ring), the library's cycles, cycles with the rings laid out
// again after a chosen access to a ring's header, other clients' changes
// between cycles (wider, narrower, another rate, the same settings), the
// kernel's synchronisation of the client (which anchors a client that has
// cycled since the last re-layout), re-layouts while the client waits for
// its synchronisation, and the library taking the configuration with a
// frame size of its own; each step checked.
TEST_F(IOCycleRelayout, GeneratedSequencesKeepTheIORule)
{
    static constexpr Settings kLayouts[] = {{kIn, kOut, kRate}, {8, kOut, kRate}, {2, kOut, kRate},
                                            {kIn, 4, kRate},    {kIn, 6, kRate},  {kIn, kOut, 48000},
                                            {2, 6, 48000},      {4, 4, kRate}};
    static constexpr unsigned kFrameSizes[] = {128, 256, 512, 1024};
    static constexpr unsigned kDeliveries[] = {64, 128, 256, 300, 512, 1024};
    enum Step { kDeliver, kCycle, kCycleRelaid, kChange, kSynchronise, kTake, kChangeWhileWaiting };
    static constexpr int kWeights[] = {35, 35, 6, 3, 11, 10, 3};
    constexpr int kSequences = 16;
    constexpr int kSteps = 60;
    uint64_t relaidCycles = 0;
    uint32_t overruns = 0;
    int anchoredAfterWaiting = 0; // re-layouts while waiting, a cycle, then a service pass
    for (int seed = 1; seed <= kSequences; ++seed) {
        // Each sequence from the stream's start: the host's time is checked
        // from the time line's first update on.
        if (seed > 1) {
            relaidCycles += mLibrary->RelaidCycles();
            overruns += mLibrary->Overruns();
            Start();
            ASSERT_FALSE(HasFatalFailure());
        }
        mLibrary->TakeConfiguration(*mKernel, 256);
        std::mt19937 generator{uint32_t(seed)};
        auto pick = [&generator](size_t count) { return size_t(generator() % count); };
        std::discrete_distribution<int> steps(std::begin(kWeights), std::end(kWeights));
        bool cycledSinceLayout = false; // a whole cycle ran on the current layout
        bool relaidWhileWaiting = false;
        for (int n = 0; n < kSteps; ++n) {
            const int step = steps(generator);
            const std::string name = "seed " + std::to_string(seed) + " step " + std::to_string(n) + " kind " +
                                     std::to_string(step);
            SCOPED_TRACE(name);
            // Half the changes keep the settings (a restart for a selector or
            // a clock source), half take others.
            const Settings current{mKernel->InChannels(), mKernel->OutChannels(), mKernel->Rate()};
            const Settings& layout = pick(2) ? current : kLayouts[pick(std::size(kLayouts))];
            switch (step) {
            case kDeliver:
                Deliver(pick(16) == 0 ? unsigned(mLibrary->Input().mMaxFrames.load()) + 256
                                      : kDeliveries[pick(std::size(kDeliveries))]);
                break;
            case kCycle:
                mLibrary->Cycle(*mKernel);
                cycledSinceLayout = true;
                break;
            case kCycleRelaid:
                mKernel->PrepareLayOut(layout.in, layout.out, layout.rate);
                mLibrary->CycleRelaidAt(*mKernel, pick(2) != 0, pick(24));
                cycledSinceLayout = false;
                break;
            case kChange:
                mKernel->LayOut(layout.in, layout.out, layout.rate);
                cycledSinceLayout = false;
                break;
            case kChangeWhileWaiting:
                // Forced at that moment: a restart puts the synchronised
                // client to waiting, and another comes before the service
                // pass.
                if (mLibrary->Output().mClientState.load() == 1)
                    mKernel->LayOut(current.in, current.out, current.rate);
                mKernel->LayOut(layout.in, layout.out, layout.rate);
                cycledSinceLayout = false;
                relaidWhileWaiting = true;
                break;
            case kSynchronise:
                mKernel->Synchronise();
                // Whatever the re-layouts, an attached client that has run a
                // cycle since is anchored by the service pass.
                if (cycledSinceLayout) {
                    EXPECT_EQ(mLibrary->Output().mClientState.load(), 1u) << "the client was left unanchored";
                    anchoredAfterWaiting += relaidWhileWaiting;
                    relaidWhileWaiting = false;
                }
                break;
            case kTake:
                mLibrary->TakeConfiguration(*mKernel, kFrameSizes[pick(std::size(kFrameSizes))]);
                break;
            }
            Check(name, step == kCycle || step == kCycleRelaid || step == kChange || step == kChangeWhileWaiting);
            if (HasFatalFailure())
                return;
        }
    }
    EXPECT_GT(relaidCycles + mLibrary->RelaidCycles(), 0u) << "no cycle met a re-layout";
    EXPECT_GT(overruns + mLibrary->Overruns(), 0u) << "no reader fell behind";
    EXPECT_GT(anchoredAfterWaiting, 0) << "no client waited through a re-layout";
}

} // namespace
