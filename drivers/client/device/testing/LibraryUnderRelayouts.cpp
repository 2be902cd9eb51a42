#include "drivers/client/device/testing/LibraryUnderRelayouts.h"
#include "platform/system/testing/SetupStep.h"

#include "drivers/client/device/testing/StubCycleDevice.h"
#include "drivers/common/testing/StoreTrap.h"

#include <gtest/gtest.h>

#include <vector>

namespace clienttest {

using drivercommon::test::RingKernel;

namespace {

// The header of a ring: the pages from its channel count to its end.
constexpr size_t kHeaderPages = 4;

// What the IOProc was handed in one call.
struct Call {
    unsigned frames = 0;
    bool silent = true;
    bool whole = true; // one layout, each frame's channels in order, positions consecutive
    RingKernel::Tag first;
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
            if (!RingKernel::Decode(sample, tag) || tag.channel != c)
                call.whole = false;
            else if (f == 0 && c == 0)
                call.first = tag;
            else if (tag.layout != call.first.layout || tag.position != ((call.first.position + f) & 4095))
                call.whole = false;
        }
    call.whole = call.whole && !call.silent && samples;
    const unsigned outChannels = out->mBuffers[0].mNumberChannels;
    if (auto* output = static_cast<int32_t*>(out->mBuffers[0].mData))
        for (unsigned f = 0; f < frames; ++f)
            for (unsigned c = 0; c < outChannels; ++c)
                output[f * outChannels + c] =
                    call.whole ? RingKernel::Sample(call.first.layout, call.first.position + f, c) * 256 : 0;
    static_cast<std::vector<Call>*>(data)->push_back(call);
    return 0;
}

} // namespace

struct LibraryUnderRelayouts::State {
    std::vector<Call> calls;
    StubCycleDevice stub{CheckingProc, &calls};
    // The host's time as last looked at.
    bool started = false; // the filter has made its first update
    uint64_t lastStampHost = 0;
    double lastStamp = 0;
    double lastNow = 0;
    bool clockAhead = false; // the clock ran on without frames since the last update

    QvOSXDevice& device() { return stub.device(); }
    uint64_t relaidCount() { return device().mIOEvents.count(IOEventLog::kRelaidCycle); }

    // Runs `cycle` (`relaid`: the rings may be laid out during it) and checks
    // what it handed on and wrote.
    template <class Cycle>
    void checked(const RingKernel& kernel, Cycle cycle, bool relaid)
    {
        AudioSM& out = stub.output();
        const uint32_t layout = kernel.Layout();
        const uint64_t written = kernel.Position();
        const uint64_t readFrom = out.mClientFramePos.load();
        const uint64_t writeFrom = out.getFramePos();
        const uint32_t overruns = device().mInputOverruns.load();
        const uint64_t relaidBefore = relaidCount();
        const size_t from = calls.size();
        cycle();
        const bool jumped = device().mInputOverruns.load() != overruns;
        const bool counted = relaidCount() != relaidBefore;
        EXPECT_TRUE(!counted || relaid) << "counted without a re-layout";
        uint64_t position = readFrom;
        for (size_t i = from; i < calls.size(); ++i) {
            const Call& call = calls[i];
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
                    const uint64_t at = writeFrom + (i - from) * call.frames + device().getOutWriteAhead();
                    for (unsigned f : {0u, call.frames - 1})
                        EXPECT_TRUE(RingKernel::Carries(out, at + f, layout, position + f, StubCycleDevice::kOut))
                            << "frame " << f;
                }
            }
            position += call.frames;
        }
    }
};

LibraryUnderRelayouts::LibraryUnderRelayouts() : mState(std::make_unique<State>()) {}

LibraryUnderRelayouts::~LibraryUnderRelayouts() = default;

bool LibraryUnderRelayouts::Ready() const
{
    return mState->stub.ready();
}

AudioSM& LibraryUnderRelayouts::Input()
{
    return mState->stub.input();
}

AudioSM& LibraryUnderRelayouts::Output()
{
    return mState->stub.output();
}

void LibraryUnderRelayouts::Cycle(const RingKernel& kernel)
{
    mState->checked(kernel, [this] { mState->device().onUSBProc(true); }, false);
}

bool LibraryUnderRelayouts::CycleRelaidAt(RingKernel& kernel, bool outputRing, size_t access)
{
    AudioSM& ring = outputRing ? Output() : Input();
    bool made = false;
    mState->checked(
        kernel,
        [&] {
            size_t seen = 0;
            drivercommon::test::TrapAccesses(
                &ring.mChannelsPerFrame, kHeaderPages, [&] { mState->device().onUSBProc(true); },
                [&] {
                    if (seen++ == access)
                        made = kernel.MakeLayOut();
                });
        },
        true);
    return made;
}

void LibraryUnderRelayouts::TakeConfiguration(const RingKernel& kernel, unsigned frames)
{
    QvOSXDevice& device = mState->device();
    device.m_pDriverSM->mChannelSettings = {kernel.Rate(), kernel.InChannels(), 24, kernel.OutChannels(), 24, 0};
    if (frames != 0)
        device.mFrameSize.set(frames, false);
    platform::test::RequireStep(device.createIOBuffers(), "createIOBuffers");
}

void LibraryUnderRelayouts::Check(const RingKernel& kernel, bool rings, bool clockFollowedFrames)
{
    State& s = *mState;
    uint64_t where = 0;
    if (rings) {
        EXPECT_TRUE(RingKernel::FramesWhole(Output(), where)) << "output frame " << where;
        EXPECT_TRUE(RingKernel::FramesWhole(Input(), where)) << "input frame " << where;
    }
    const TimestampFilter& filter = s.device().mTimestampFilter;
    if (filter.mFirstHostTime == 0)
        return;
    // From the filter's first update on, every check: the host's time never
    // goes back.
    const AudioTimeStamp stamp = filter.nowTimeStamp();
    const double now = filter.currentTime().mSampleTime;
    if (!s.started) {
        s.started = true;
    } else {
        EXPECT_GE(stamp.mSampleTime, s.lastStamp) << "the now stamp went back";
        if (!s.clockAhead) {
            EXPECT_GE(now, s.lastNow) << "the current time went back";
        }
    }
    s.clockAhead = (s.clockAhead && stamp.mHostTime == s.lastStampHost) || !clockFollowedFrames;
    s.lastStamp = stamp.mSampleTime;
    s.lastStampHost = stamp.mHostTime;
    // Compared only at the rate the frames come at: a time extrapolated at
    // another rate (the library has not yet taken the kernel's) may run
    // ahead of the frames.
    s.lastNow = filter.mSampleRate == kernel.Rate() ? now : 0;
    EXPECT_LE(now, double(AudioGetCurrentHostTime() / filter.mTicksPerFrame.load() + 2 * 131072))
        << "the current time ran off";
}

uint64_t LibraryUnderRelayouts::RelaidCycles() const
{
    return mState->relaidCount();
}

uint32_t LibraryUnderRelayouts::Overruns() const
{
    return mState->device().mInputOverruns.load();
}

size_t LibraryUnderRelayouts::Calls() const
{
    return mState->calls.size();
}

uint32_t LibraryUnderRelayouts::LastLayout() const
{
    return mState->calls.empty() ? 0 : mState->calls.back().first.layout;
}

double LibraryUnderRelayouts::CurrentSampleTime() const
{
    return mState->device().mTimestampFilter.currentTime().mSampleTime;
}

} // namespace clienttest
