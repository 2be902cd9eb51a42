// The device link's audio buffers rebuilt beside the threads that read
// them: a rebuild (an open, a new block size or rate) waits for every host
// block, IO cycle and time stamp that began before it, and those that begin
// while it runs read nothing of what it rebuilds. Each interleaving is
// forced at the link's seams, never by timing.
#include "plugin/devicelink/tests/DeviceObjectMidiFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace devicelinktest;
using Step = SeamedLink::AudioStep;

constexpr float kHostsBytes = 7.0f; // what the host's output buffers held before the block

// Stops a host block before it reads output converter `atOutput`, and a
// rebuild once it emptied its first set of converters; each waits there
// until the test lets it go on.
struct Seams {
    int atOutput = 4;
    std::atomic<int> outputs{0};
    std::atomic<bool> hostInside{false}, hostGoOn{false};
    std::atomic<bool> rebuildEmptied{false}, rebuildGoOn{false};
    std::atomic<bool> rebuildWaits{false};
    static void Seam(void* context, Step step)
    {
        auto& self = *static_cast<Seams*>(context);
        if (step == Step::HostBlockOutput && self.outputs++ == self.atOutput) {
            self.hostInside = true;
            while (!self.hostGoOn)
                std::this_thread::yield();
        } else if (step == Step::RebuildEmptied && !self.rebuildEmptied.exchange(true)) {
            while (!self.rebuildGoOn)
                std::this_thread::yield();
        }
    }
};

class DeviceObjectRebuildTest : public DeviceObjectDeferredMidiTest {
protected:
    void SetUp() override
    {
        DeviceObjectDeferredMidiTest::SetUp();
        mLink->resume(); // the buffers are built (the stub's stream does not start)
        ASSERT_TRUE(mLink->isReady());
    }
    void TearDown() override
    {
        Link().SetAudioSeam(nullptr, nullptr);
        Link().whileRebuildWaits = {};
        DeviceObjectDeferredMidiTest::TearDown();
    }
    // One host block into six buffers of the host's bytes.
    std::vector<std::vector<float>> Block()
    {
        std::vector<std::vector<float>> channels(6, std::vector<float>(kHostBlock, kHostsBytes));
        float* outputs[6];
        for (size_t i = 0; i < 6; ++i)
            outputs[i] = channels[i].data();
        mLink->audioProcessing(nullptr, outputs, kHostBlock, false, false);
        return channels;
    }
};

// A host block is inside its read of the output converters when the main
// thread rebuilds them: the rebuild waits for the block, which ends on the
// converters it began with and writes every output (before, the rebuild
// emptied them under it and the block's last output kept the host's bytes;
// with the link's all-outputs flag set, it read a freed converter).
TEST_F(DeviceObjectRebuildTest, ARebuildWaitsForAHostBlockInsideItsRead)
{
    struct Case {
        const char* what;
        std::function<void()> rebuild;
    };
    const Case cases[] = {
        {"a reopen after a wake", [this] {
             mLink->closeDevice();
             mLink->isConnected(&mRecord);
         }},
        {"a new IO block size from the host", [this] { mLink->setUSBBlockSize(64); }},
        {"a new host rate", [this] { mLink->setSampleRate(96000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seams seams;
        Link().SetAudioSeam(&Seams::Seam, &seams);
        Link().whileRebuildWaits = [&] { seams.rebuildWaits = true; };
        std::vector<std::vector<float>> channels;
        std::thread host([&] { channels = Block(); });
        while (!seams.hostInside)
            std::this_thread::yield();
        std::atomic<bool> rebuilt{false};
        std::thread main([&] {
            c.rebuild();
            rebuilt = true;
        });
        while (!seams.rebuildWaits && !seams.rebuildEmptied && !rebuilt)
            std::this_thread::yield();
        EXPECT_TRUE(seams.rebuildWaits) << "the rebuild waits for the block";
        seams.hostGoOn = true;
        host.join();
        seams.rebuildGoOn = true;
        main.join();
        Link().SetAudioSeam(nullptr, nullptr);
        Link().whileRebuildWaits = {};
        for (size_t i = 0; i < channels.size(); ++i)
            for (float sample : channels[i])
                ASSERT_NE(sample, kHostsBytes) << "output " << i << " kept the host's bytes";
        EXPECT_TRUE(mLink->isReady());
        Block(); // the next block reads the new converters
    }
}

} // namespace
