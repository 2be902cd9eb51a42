// The RTAS file with the real plug-in core on the full-stack rig with a
// Mirel synthesizer: the core knows its RTAS host and offers its automation
// list as controls, takes control changes, passes the host MIDI interface's
// notes to the synthesizer and renders its sound on the host's audio thread.
#include "platform/rtas/testing/RtasTestHost.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/core/testing/PlugInCoreRig.h"
#include "sim/rig/FullStackRig.h"
#include "wrappers/rtas/testing/RtasInstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>
#include <string>
#include <thread>

namespace {

// What the host's audio thread hands to the main thread: the rendered
// blocks it counted and the last kKeptBlocks blocks of the first two
// output pairs' left channels, in a ring.
struct RenderedTail {
    static constexpr int32_t kFrames = 256;
    static constexpr int kKeptBlocks = 100;
    std::atomic<int> blocks{0};
    std::array<std::vector<float>, 2> ring{std::vector<float>(kKeptBlocks * kFrames),
                                           std::vector<float>(kKeptBlocks * kFrames)};

    // The kept blocks in order; read once the audio thread has ended.
    std::vector<float> Tail(size_t pair) const
    {
        const size_t at = size_t(blocks.load() % kKeptBlocks) * kFrames;
        std::vector<float> tail(ring[pair].begin() + ptrdiff_t(at), ring[pair].end());
        tail.insert(tail.end(), ring[pair].begin(), ring[pair].begin() + ptrdiff_t(at));
        return tail;
    }
};

TEST(RtasOnRig, TheRealCoreServesTheRtasHostHearsItsNotesAndPlaysTheSynthesizer)
{
    platform::test::TempRoot root;
    talvo::test::PlugInCoreRigOptions options;
    options.product = 1; // the RTAS file loads the core's Mirel variant
    options.pairFrequencies = true;
    talvo::test::PlugInCoreRig rig(options);
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rtastest::InstallRtasPlugIn());

    rtastest::CRtasTestHost host;
    host.SetClock([&](uint64_t ms) { rig.Rig().Run(uint32_t(ms)); });
    ASSERT_TRUE(host.Load(rtastest::kRtasBundleName, rtastest::kRtasFileName)) << host.LastError();
    ASSERT_EQ(host.NewPlugIn(), 0);
    constexpr int32_t kFrames = RenderedTail::kFrames;
    constexpr double kRate = 44100.0;
    const int32_t process = host.CreateProcess(0, kRate, kFrames);
    ASSERT_NE(process, 0);

    // The RTAS host gets the automation list's entries of its model, in
    // consecutive slots: one control each after the master bypass.
    const int32_t controls = host.ControlCount(process);
    EXPECT_EQ(controls, 1 + 80);
    // The RTAS host's slot names carry no "Part 01/" prefix.
    EXPECT_EQ(std::string(host.ControlInfo(process, 2).name), "0: [1] Common/Patch Volume\n[1] C\n[1]");
    EXPECT_EQ(host.ControlInfo(process, controls).id, RtasCode("qlon") + uint32_t(controls - 2));
    // A control change reaches the core: the control shows the core's own
    // text for the value it holds.
    ASSERT_EQ(host.SetControl(process, 2, 0), kRtasNoErr);
    const std::string text = host.ValueString(process, 2, 0);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "50%") << "the core's display text, as the core holds the value";

    // The host's audio thread renders at the pace of its rate in rig time
    // and plays a note every 50 blocks (the core holds host notes back
    // until it has synchronised with the synthesizer); the main thread
    // serves the run loop, where the idle tick re-initialises the core.
    constexpr uint8_t kKey = 64;
    RenderedTail rendered;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        const talvo::test::BlockPacer pacer(kFrames, kRate);
        for (int block = 0; !stop.load(); ++block) {
            pacer.WaitForBlock(block);
            if (block % 50 == 10)
                host.Midi().SetInput({rtastest::CTestHostMidi::Packet(10, 0x90, kKey, 100)});
            else if (block % 50 == 30)
                host.Midi().SetInput({rtastest::CTestHostMidi::Packet(10, 0x80, kKey, 0)});
            else
                host.Midi().ClearInput();
            host.Render(process, kFrames);
            const size_t at = size_t(block % RenderedTail::kKeptBlocks) * kFrames;
            for (size_t pair = 0; pair < 2; ++pair) {
                const std::vector<float>& left = host.Output(process, int32_t(2 * pair));
                std::copy(left.begin(), left.begin() + kFrames, rendered.ring[pair].begin() + ptrdiff_t(at));
            }
            rendered.blocks.store(block + 1);
        }
    });
    const bool heard = rig.RunUntil([&] { return rig.NoteOnsReceived(kKey) > 0 && rig.NoteOffsReceived(kKey) > 0; },
                                    180'000);
    // Then a ring's worth of blocks more.
    const int heardAt = rendered.blocks.load();
    rig.RunUntil([&] { return rendered.blocks.load() >= heardAt + RenderedTail::kKeptBlocks; }, 10'000);
    stop.store(true);
    rig.RunUntil([&] { return false; }, 10); // the audio thread's last wait ends
    audio.join();
    EXPECT_TRUE(heard) << "the host's note never reached the synthesizer (" << rig.MidiReceived().size()
                       << " messages)";

    // The first two output pairs carry the synthesizer's two sound pairs
    // (its main pair comes third, in the three-output configuration only).
    for (size_t pair = 0; pair < 2; ++pair) {
        const std::vector<float> tail = rendered.Tail(pair);
        const double expected = 440.0 * double(pair + 2);
        EXPECT_GT(talvo::test::PeakLevel(tail), 0.25) << "output pair " << pair;
        EXPECT_NEAR(talvo::test::MeasuredFrequency(tail, kRate), expected, expected / 100) << "output pair " << pair;
    }
    host.DeleteProcess(process);
}

} // namespace
