/*
 * Plays a repeating test note through the host on an audio thread while the calling thread runs
 * the rig, and returns the last blocks rendered. The audio thread writes each block into a ring
 * and then publishes its block count; the calling thread watches that count and the rig's note
 * counters to decide when to stop. The ring and the finite flag are plain data, so they are read
 * after the join.
 */
#include "wrappers/rtas/testing/RtasRigPlayback.h"

#include "platform/system/Thread.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace rtastest {

namespace {
// With the default 256 frames at 44100 Hz the note sounds for 20 blocks, about 116 ms, in each
// cycle of 50.
constexpr int kNoteEvery = 50;
constexpr int kNoteOnAt = 10, kNoteOffAt = 30;
} // namespace

RigPlayback PlayUntilHeard(CRtasTestHost& host, int32_t process, talvo::test::PlugInCoreRig& rig,
                           const RigPlaybackOptions& options)
{
    // Rendering while the core synchronises slows the synchronisation down:
    // the host leaves the core alone for a while first.
    rig.RunUntil([] { return false; }, options.idleFirstMs);
    const size_t frames = size_t(options.frames);
    const size_t kept = size_t(options.keptBlocks);
    // The last kept blocks of each output, in a ring the audio thread fills;
    // read once it has ended.
    std::vector<std::vector<float>> ring(size_t(options.outputs), std::vector<float>(kept * frames));
    std::atomic<int> blocks{0};
    std::atomic<bool> stop{false};
    bool finite = true;

    platform::Thread audio([&] {
        const talvo::test::BlockPacer pacer(options.frames, options.sampleRate);
        for (int block = 0; !stop.load(); ++block) {
            pacer.WaitForBlock(block);
            if (block % kNoteEvery == kNoteOnAt)
                host.Midi().SetInput({CTestHostMidi::Packet(10, 0x90, options.key, 100)});
            else if (block % kNoteEvery == kNoteOffAt)
                host.Midi().SetInput({CTestHostMidi::Packet(10, 0x80, options.key, 0)});
            else
                host.Midi().ClearInput();
            host.Render(process, options.frames);
            // Evaluated left to right: with 100 kept blocks of 256 frames, block 250 goes to slot
            // 50, sample 12800.
            const size_t at = size_t(block) % kept * frames;
            for (size_t channel = 0; channel < ring.size(); ++channel) {
                const std::vector<float>& output = host.Output(process, int32_t(channel));
                for (size_t i = 0; i < frames; ++i)
                    finite = finite && std::isfinite(output[i]);
                std::copy(output.begin(), output.begin() + ptrdiff_t(frames), ring[channel].begin() + ptrdiff_t(at));
            }
            blocks.store(block + 1);
        }
    });

    RigPlayback playback;
    playback.heard = rig.RunUntil(
        [&] { return rig.NoteOnsReceived(options.key) > 0 && rig.NoteOffsReceived(options.key) > 0; },
        options.heardWithinMs);
    const int heardAt = blocks.load();
    // With the defaults 101 blocks last 586.3 ms, rounded up to 587, so the wait below gives up
    // after 6870 ms.
    const uint64_t keptMs = uint64_t(std::ceil(double(kept + 1) * double(frames) * 1000.0 / options.sampleRate));
    rig.RunUntil([&] { return blocks.load() >= heardAt + int(kept); }, uint32_t(keptMs * 10 + 1000));
    stop.store(true);
    rig.RunUntil([] { return false; }, 10); // the audio thread's last wait ends
    audio.join();

    playback.blocks = blocks.load();
    playback.finite = finite;
    // The next slot to be written holds the oldest block: after 250 blocks that is slot 50 with
    // block 150, so the ring is unrolled from there.
    const size_t at = size_t(playback.blocks) % kept * frames;
    for (const std::vector<float>& channel : ring) {
        std::vector<float> ordered(channel.begin() + ptrdiff_t(at), channel.end());
        ordered.insert(ordered.end(), channel.begin(), channel.begin() + ptrdiff_t(at));
        playback.outputs.push_back(std::move(ordered));
    }
    return playback;
}

} // namespace rtastest
