/*
 * Plays the kernel's part on one input ring and its clients' output rings. Deliver tags samples
 * with mLayout and the input's frame position. PrepareLayOut builds re-initialised copies of the
 * rings aside, MakeLayOut copies them over the live ones and moves mLayout on, and Synchronise
 * then restarts the waiting clients. Holds answers from the input's position and mLayout, while
 * FramesWhole and Carries read the tags back from a ring's buffer.
 */
#include "drivers/common/testing/RingKernel.h"

#include "drivers/common/testing/KernelRingWrites.h"

#include <algorithm>
#include <cstring>

namespace drivercommon::test {

namespace {
constexpr int32_t kMarker = 1 << 22; // every tag has it: never 0, below 2^23
// The 5, 12 and 5 bits fill the 22 below the marker, so tags repeat after 32 layouts, 4096
// positions or 32 channels.
constexpr uint32_t kLayoutMask = 31, kPositionMask = 4095, kChannelMask = 31;
} // namespace

int32_t RingKernel::Sample(uint32_t layout, uint64_t position, unsigned channel)
{
    // Layout 1, position 3, channel 1 give 4194304 + 131072 + 96 + 1 = 4325473.
    return kMarker | int32_t((layout & kLayoutMask) << 17) | int32_t((position & kPositionMask) << 5) |
           int32_t(channel & kChannelMask);
}

bool RingKernel::Decode(int32_t sample, Tag& tag)
{
    // Negative values and those from 2^23 up fail the first test, 0 the second; `tag` is then left
    // as it was.
    if ((sample & ~((1 << 23) - 1)) != 0 || (sample & kMarker) == 0)
        return false;
    tag.layout = uint32_t(sample >> 17) & kLayoutMask;
    tag.position = uint32_t(sample >> 5) & kPositionMask;
    tag.channel = unsigned(sample) & kChannelMask;
    return true;
}

RingKernel::RingKernel(AudioSM& input, unsigned inChannels, unsigned outChannels, unsigned rate,
                       uint64_t ticksPerSecond)
    : mInput(input), mSettings{inChannels, outChannels, rate}, mTicksPerSecond(ticksPerSecond)
{
    mInput.init(inChannels, rate);
}

void RingKernel::AddClient(AudioSM& output)
{
    mClients.push_back(&output);
}

void RingKernel::RemoveClient(const AudioSM& output)
{
    mClients.erase(std::remove(mClients.begin(), mClients.end(), &output), mClients.end());
    mReady = false; // images prepared for the old clients are not made
}

void RingKernel::Deliver(unsigned frames, uint64_t hostTime)
{
    const unsigned channels = mInput.mChannelsPerFrame;
    const uint64_t from = mInput.getFramePos();
    mFrames.resize(size_t(frames) * channels);
    for (unsigned f = 0; f < frames; ++f)
        for (unsigned c = 0; c < channels; ++c)
            mFrames[size_t(f) * channels + c] = Sample(mLayout, from + f, c);
    KernelWritesFrames(&mInput, mFrames.data(), frames);
    // The pairs of the kernel's running input count: the first one dates
    // the layout's frame 0 as the kernel's first time stamp does.
    TimeStampsBuffer& stamps = mInput.mTimeStamps;
    uint32_t count = stamps.mCount;
    // The pair goes in before the count covers it, and the modulo reuses the oldest slot once the
    // ring is full.
    auto add = [&](uint64_t host, uint64_t sample) {
        stamps.mHostTimes[count % kTimeStampPairs] = host;
        stamps.mSampleTimes[count % kTimeStampPairs] = sample;
        stamps.mCount = ++count;
    };
    // Whole ticks: 48000 Hz at 1,000,000,000 ticks a second gives 20833, so a first delivery of
    // 480 frames at host time 100,000,000 dates frame 0 at 90,000,160.
    const uint64_t ticksPerFrame = mTicksPerSecond / (mSettings.rate ? mSettings.rate : 44100);
    if (count == 0)
        add(hostTime - (from + frames) * ticksPerFrame, 0);
    add(hostTime, from + frames);
    // After the frames, because an interval record ends at the ring's frame position of this
    // moment.
    mInput.writeTimestamp(hostTime);
}

void RingKernel::Build(std::vector<uint8_t>& image, const AudioSM& from, unsigned channels, unsigned rate,
                       bool client)
{
    image.resize(sizeof(AudioSM));
    // init keeps some fields, such as the attach times, so the image starts from the ring's bytes.
    // What the live ring gains after this copy is overwritten by MakeLayOut.
    std::memcpy(image.data(), &from, sizeof(AudioSM));
    AudioSM& ring = *reinterpret_cast<AudioSM*>(image.data());
    // Read before init, which clears the state to 0.
    const bool synchronised = ring.mClientState.load() == 1;
    ring.init(channels, rate);
    if (client && synchronised)
        ring.mClientState = 2; // the next service pass synchronises it again
}

void RingKernel::PrepareLayOut(unsigned inChannels, unsigned outChannels, unsigned rate)
{
    // Held apart until MakeLayOut, so Deliver and the getters go on with the live layout's
    // settings.
    mPrepared = {inChannels, outChannels, rate};
    mImages.resize(1 + mClients.size());
    Build(mImages[0], mInput, inChannels, rate, false);
    for (size_t i = 0; i < mClients.size(); ++i)
        Build(mImages[1 + i], *mClients[i], outChannels != 0 ? outChannels : inChannels, rate, true);
    mReady = true;
}

bool RingKernel::MakeLayOut()
{
    if (!mReady)
        return false;
    // As a restart does: the clients' rings first (the suspension), then the
    // input ring (the resumption).
    for (size_t i = 0; i < mClients.size(); ++i)
        std::memcpy(static_cast<void*>(mClients[i]), mImages[1 + i].data(), sizeof(AudioSM));
    std::memcpy(static_cast<void*>(&mInput), mImages[0].data(), sizeof(AudioSM));
    mSettings = mPrepared;
    ++mLayout;
    // Only the flag drops: freeing the images here would not be allowed in a signal handler.
    mReady = false;
    return true;
}

void RingKernel::LayOut(unsigned inChannels, unsigned outChannels, unsigned rate)
{
    PrepareLayOut(inChannels, outChannels, rate);
    MakeLayOut();
}

void RingKernel::Synchronise()
{
    // At the input's frame position and the host time of its newest time
    // stamp, as the service pass does.
    const uint64_t position = mInput.getFramePos();
    uint64_t hostTime = 0;
    uint64_t sampleTime = 0;
    mInput.mTimeStamps.GetLastTimeStamp(hostTime, sampleTime);
    for (AudioSM* ring : mClients) {
        const uint32_t state = ring->mClientState.load();
        if (state != 2 && state != 3)
            continue;
        ring->mClientFramePos = position;
        ring->mFramePos = position;
        ring->mAttachHostTime = hostTime;
        ring->mAttachFramePos = position;
        // Stored last, so a client that finds state 1 also finds the positions it starts from.
        ring->mClientState = 1;
    }
}

bool RingKernel::Holds(uint32_t layout, uint64_t position, unsigned frames) const
{
    const uint64_t written = mInput.getFramePos();
    // With 65536 frames in the ring and 70000 written, 4464 is the oldest position held. `layout`
    // must be in the tag's 5-bit form, `position` the full one.
    return layout == (mLayout & kLayoutMask) && position + frames <= written &&
           position + mInput.mMaxFrames.load() >= written;
}

bool RingKernel::FramesWhole(const AudioSM& ring, uint64_t& where)
{
    const AudioRingGeometry shape = ring.geometry();
    for (uint64_t f = 0; f < shape.maxFrames; ++f) {
        const int32_t* frame = &ring.mBuffer[f * shape.channels];
        bool silent = true;
        for (unsigned c = 0; c < shape.channels; ++c)
            silent = silent && frame[c] == 0;
        if (silent)
            continue;
        // Its first channels carry the tags, any after them silence (a
        // writer's frames narrower than the ring's).
        Tag first;
        bool whole = Decode(frame[0], first) && first.channel == 0;
        unsigned c = 1;
        // A zero sample ends the run of tags, as no tag is 0, and the rest must then be zero too:
        // two tags and two silences pass, a tag after a silence fails.
        for (Tag tag; whole && c < shape.channels && frame[c] != 0; ++c)
            whole = Decode(frame[c], tag) && tag.channel == (c & kChannelMask) && tag.layout == first.layout &&
                    tag.position == first.position;
        for (; whole && c < shape.channels; ++c)
            whole = frame[c] == 0;
        if (!whole) {
            where = f;
            return false;
        }
    }
    return true;
}

bool RingKernel::Carries(const AudioSM& ring, uint64_t position, uint32_t layout, uint64_t carried,
                         unsigned channels)
{
    const AudioRingGeometry shape = ring.geometry();
    if (!shape.valid() || channels > shape.channels)
        return false;
    const int32_t* frame = &ring.mBuffer[(position % shape.maxFrames) * shape.channels];
    // Sample masks its arguments, so full values may be passed, and a frame 4096 positions off
    // matches too.
    for (unsigned c = 0; c < channels; ++c)
        if (frame[c] != Sample(layout, carried, c))
            return false;
    return true;
}

} // namespace drivercommon::test
