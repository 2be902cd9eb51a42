#pragma once
// The synthesizer's answer to the host's time-stamp reset: after a settable
// delay it marks the moment its clock restarted with a short pulse on its
// USB channels 4 and 5. A note-on on cable 2 or 5 plays a sine on channels 2
// and 3 until its note-off. Channels 0-5 are otherwise silent, so nothing
// but a note postpones the host's reset.
//
//   auto engine = SysExEngine::Install(*synth, device);
//   auto marker = TimeStampMarker::Install(*synth);   // in front of the engine
//
// It takes over the audio source of the synthesizer's stream to the host and
// passes every message on to the handler it was installed in front of.
#include "sim/midi/UsbMidi.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace sim {

class Synthesizer;
class IsochronousStream;

class TimeStampMarker {
public:
    static constexpr uint32_t kPulseFrames = 4;
    static constexpr int32_t kPulseLevel = 0x40000000; // half scale, left-aligned
    static constexpr int32_t kNoteLevel = 0x20000000;
    // Default delay: beyond one USB block of the host (512 frames).
    static constexpr uint64_t kDefaultDelayFrames = 600;

    explicit TimeStampMarker(IsochronousStream& toHost);
    static std::shared_ptr<TimeStampMarker> Install(Synthesizer& synth);

    void SetDelayFrames(uint64_t frames) { mDelay = frames; }
    // Frame of the stream at which the last pulse starts (0: none yet).
    uint64_t PulseFrame() const { return mPulseAt.load(); }
    bool NotePlaying() const { return mNote.load() >= 0; }

    // Reacts to the reset message and to notes; false for anything else.
    [[nodiscard]] bool Take(uint8_t cable, std::span<const uint8_t> message);

private:
    int32_t Sample(uint64_t frame, uint32_t channel) const;

    IsochronousStream& mToHost;
    std::atomic<uint64_t> mDelay{kDefaultDelayFrames};
    std::atomic<uint64_t> mPulseAt{0};
    std::atomic<int> mNote{-1};
};

} // namespace sim
