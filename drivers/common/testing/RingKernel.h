#pragma once
// Test support: the kernel driver's side of one device's audio rings, for
// tests that interleave clients' IO cycles with the configuration changes of
// other clients. It writes the input ring (tagged frames, time-stamp pairs
// and interval records, the zero time stamp advanced as the kernel's build
// does), lays the input ring and every client's output ring out again as a
// stream restart does (the client rings re-initialised, those synchronised
// put back to waiting), synchronises waiting clients as the next service
// pass does, and keeps the reference: which frames of which layout the input
// ring holds.
//
// A sample is a tag of (layout, position, channel) that fits 24 bits
// (sample converters that shift by 8 keep it) and is never 0, so a reader
// can tell the ring's frames from silence and from frames of another
// layout, position or channel.
//
// A re-layout can be prepared (the rings' new images built) and then made
// from inside a signal handler (TrapAccesses' observer): it only copies the
// images, allocating, locking and logging nothing.
#include "drivers/common/records/AudioRing.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace drivercommon::test {

class RingKernel {
public:
    struct Tag {
        uint32_t layout = 0;   // the low 5 bits
        uint32_t position = 0; // the low 12 bits
        unsigned channel = 0;  // the low 5 bits
    };
    static int32_t Sample(uint32_t layout, uint64_t position, unsigned channel);
    // False for a value no tag gives (silence included).
    static bool Decode(int32_t sample, Tag& tag);

    // The input ring laid out for `inChannels` and `rate`; the client rings
    // will be for `outChannels` (the input's count when 0), as the kernel
    // does. Host times count `ticksPerSecond` (the tests' virtual clock).
    RingKernel(AudioSM& input, unsigned inChannels, unsigned outChannels, unsigned rate,
               uint64_t ticksPerSecond = 1'000'000'000);
    // A client's output ring, re-initialised with every layout from now on.
    void AddClient(AudioSM& output);
    // The client gone (its connection closed): its ring is left alone.
    void RemoveClient(const AudioSM& output);

    // The kernel delivers `frames` input frames of the current layout at host
    // time `hostTime` (the last frame's), with the frames' time.
    void Deliver(unsigned frames, uint64_t hostTime);
    // The stream restarts with these settings (other clients' configuration,
    // a selector, a clock source): every ring laid out again, at once.
    void LayOut(unsigned inChannels, unsigned outChannels, unsigned rate);
    // The same in two steps: the images built now, copied in by MakeLayOut,
    // which a signal handler may call. False from MakeLayOut when none was
    // prepared (or it was made already).
    void PrepareLayOut(unsigned inChannels, unsigned outChannels, unsigned rate);
    bool MakeLayOut();
    // The next service pass: every client ring waiting (state 2 or 3) is
    // synchronised at the input's frame position.
    void Synchronise();

    uint32_t Layout() const { return mLayout; }
    uint64_t Position() const { return mInput.getFramePos(); }
    unsigned InChannels() const { return mSettings.inChannels; }
    unsigned OutChannels() const { return mSettings.outChannels; }
    unsigned Rate() const { return mSettings.rate; }
    // Frames of layout `layout` from `position` on that the input ring still
    // holds (the current layout only, written and not yet written over).
    bool Holds(uint32_t layout, uint64_t position, unsigned frames) const;
    // Every frame of `ring` is silence or one whole frame of tags (one
    // layout and position, each channel its own; channels after the tags
    // may be silent, from a writer of fewer channels): nothing garbled.
    // False names the first other frame in `where`.
    static bool FramesWhole(const AudioSM& ring, uint64_t& where);
    // The frame at ring position `position` of `ring` carries the tags of
    // (`layout`, `carried`) on its first `channels` channels.
    static bool Carries(const AudioSM& ring, uint64_t position, uint32_t layout, uint64_t carried, unsigned channels);

private:
    struct Settings {
        unsigned inChannels, outChannels, rate;
    };
    void Build(std::vector<uint8_t>& image, const AudioSM& from, unsigned channels, unsigned rate, bool client);
    AudioSM& mInput;
    std::vector<AudioSM*> mClients;
    Settings mSettings{};
    Settings mPrepared{};
    uint64_t mTicksPerSecond;
    uint32_t mLayout = 1;
    // The prepared images: the input ring first, then each client's.
    std::vector<std::vector<uint8_t>> mImages;
    bool mReady = false;
    std::vector<int32_t> mFrames; // one delivery's samples, reused
};

} // namespace drivercommon::test
