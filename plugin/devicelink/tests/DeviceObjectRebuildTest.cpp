// The device link's audio buffers rebuilt beside the threads that read
// them: a rebuild (an open, a new block size or rate) waits for every host
// block, converter set-up, time stamp and IO cycle that began before it;
// what other threads only ask of a reader's state (the time stamper, the
// host's pacing count) its own thread applies; the host's suspend and what
// was sent before an open outlive the link's own steps. Each interleaving is
// forced at the link's seams, never by timing (one stress beside them, for
// the sanitizers).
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

// Stops a reader at its step (the `skip`-th time it passes it), and a
// rebuild once it emptied its first set of converters; each waits there
// until the test lets it go on.
struct Seams {
    Step readerStep = Step::HostBlockOutput;
    int skip = 0;
    std::atomic<int> passed{0};
    std::atomic<bool> readerInside{false}, readerGoOn{false};
    std::atomic<bool> rebuildEmptied{false}, rebuildGoOn{false};
    std::atomic<bool> rebuildWaits{false};
    static void Seam(void* context, Step step)
    {
        auto& self = *static_cast<Seams*>(context);
        if (step == self.readerStep && self.passed++ == self.skip) {
            self.readerInside = true;
            while (!self.readerGoOn)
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
        // A MIDI step every second host block, of 64 bytes (set while the
        // link is suspended: the resume below builds the buffers once).
        mLink->setBlockSize(2 * kHostBlock);
        ResumeAfterOpen(); // the buffers are built (the stub's stream does not start)
        ASSERT_TRUE(mLink->isReady());
    }
    void TearDown() override
    {
        Link().SetAudioSeam(nullptr, nullptr);
        Link().whileRebuildWaits = {};
        Link().whileProcessingMidi = {};
        DeviceObjectDeferredMidiTest::TearDown();
    }
    // One host block of `frames` into six buffers of the host's bytes.
    std::vector<std::vector<float>> Block(long frames = kHostBlock)
    {
        std::vector<std::vector<float>> channels(6, std::vector<float>(size_t(frames), kHostsBytes));
        float* outputs[6];
        for (size_t i = 0; i < 6; ++i)
            outputs[i] = channels[i].data();
        mLink->audioProcessing(nullptr, outputs, frames, false, false);
        return channels;
    }
    // One IO cycle of silence from the synthesizer, as the library calls it.
    void IOCycle()
    {
        std::vector<int> in(kHostBlock * 6), out(kHostBlock * 2);
        mLink->usbIOProc(kHostBlock, 6, in.size() * 4, in.data(), 2, out.size() * 4, out.data(), mSampleTime);
        mSampleTime += kHostBlock;
    }
    // A new IO block size from the host: the buffers are rebuilt.
    void NewIOBlockSize() { mLink->setUSBBlockSize(++mIOBlockSize); }

    unsigned long mSampleTime = 0;
    long mIOBlockSize = 64;
};

// A reader is inside the audio buffers when the main thread rebuilds them:
// the rebuild waits for it, and it ends on the buffers it began with.
// Before, the rebuild emptied them under it: the host block's last output
// kept the host's bytes; the converters' set-up, a time stamp and an IO
// cycle used a converter the rebuild had freed (heap use after free under
// the address sanitizer).
TEST_F(DeviceObjectRebuildTest, ARebuildWaitsForEveryReaderInsideTheBuffers)
{
    std::vector<std::vector<float>> channels;
    const auto hostBlock = [&] { channels = Block(); };
    const auto noHostsBytes = [&] {
        for (size_t i = 0; i < channels.size(); ++i)
            for (float sample : channels[i])
                ASSERT_NE(sample, kHostsBytes) << "output " << i << " kept the host's bytes";
    };
    const auto reopen = [this] {
        mLink->closeDevice();
        const size_t attaches = mLibrary.Attaches();
        mLink->isConnected(&mRecord);
        mLibrary.WaitForAttach(attaches);
    };
    struct Case {
        const char* what;
        Step step;
        int skip;
        std::function<void()> prepare, read, rebuild, check;
    };
    const Case cases[] = {
        {"a host block, a reopen after a wake", Step::HostBlockOutput, 4, {}, hostBlock, reopen, noHostsBytes},
        {"a host block, a new IO block size", Step::HostBlockOutput, 4, {}, hostBlock, [this] { NewIOBlockSize(); },
         noHostsBytes},
        {"a host block, a new host rate", Step::HostBlockOutput, 4, {}, hostBlock,
         [this] { mLink->setSampleRate(96000); }, noHostsBytes},
        {"the converters' set-up of a resume", Step::ConverterSetUp, 0,
         [this] {
             mLink->suspend();
             mLink->resume();
             IOCycle(); // the first cycle: the next block sets the converters up
         },
         [this] { mLink->prepareProcessing(false); }, [this] { NewIOBlockSize(); }, {}},
        {"a time stamp", Step::TimeStamp, 0, [this] { mLink->setUseTimeStamp(true); },
         [this] {
             const uint8_t note[3] = {0x90, 60, 100};
             ProcessBlock();
             ProcessBlock(); // this thread processes MIDI: its note is stamped and sent at once
             mLink->SendMidiEvent(note, 3, 0, 2);
         },
         [this] { NewIOBlockSize(); }, {}},
        {"an IO cycle", Step::IOCycle, 0, {}, [this] { IOCycle(); }, [this] { NewIOBlockSize(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.prepare)
            c.prepare();
        Seams seams;
        seams.readerStep = c.step;
        seams.skip = c.skip;
        Link().SetAudioSeam(&Seams::Seam, &seams);
        Link().whileRebuildWaits = [&] { seams.rebuildWaits = true; };
        std::thread reader(c.read);
        while (!seams.readerInside)
            std::this_thread::yield();
        std::atomic<bool> rebuilt{false};
        std::thread main([&] {
            c.rebuild();
            rebuilt = true;
        });
        while (!seams.rebuildWaits && !seams.rebuildEmptied && !rebuilt)
            std::this_thread::yield();
        EXPECT_TRUE(seams.rebuildWaits) << "the rebuild waits for the reader";
        seams.readerGoOn = true;
        reader.join();
        seams.rebuildGoOn = true;
        main.join();
        Link().SetAudioSeam(nullptr, nullptr);
        Link().whileRebuildWaits = {};
        if (c.check)
            c.check();
        EXPECT_TRUE(mLink->isReady());
        Block(); // the next block reads the new converters
    }
    mLink->setUseTimeStamp(false);
}

// The host's pacing count (a step every second block): a resume while a
// host block is inside its pacing step starts the count anew at the host's
// next block, whose step comes after a whole host block of frames (before,
// the resume zeroed the count on the main thread under the step, which
// then took its block off the zero: the first step came a block late).
TEST_F(DeviceObjectRebuildTest, AResumeRestartsTheHostsPacingAtItsNextBlock)
{
    std::atomic<bool> inside{false}, goOn{false}, armed{false};
    Link().whileProcessingMidi = [&] {
        if (!armed.exchange(false))
            return;
        inside = true;
        while (!goOn)
            std::this_thread::yield();
    };
    std::vector<bool> steps;
    std::thread host([&] {
        for (int block = 0; block < 4; ++block)
            Block(); // the count settles
        armed = true;
        while (armed) // blocks until one takes its step (held there)
            Block();
        for (int block = 0; block < 4; ++block) {
            Block();
            steps.push_back(mLink->isFirstProcessBlock());
        }
    });
    while (!inside)
        std::this_thread::yield();
    mLink->suspend();
    mLink->resume();
    goOn = true;
    host.join();
    EXPECT_EQ(steps, (std::vector<bool>{false, true, false, true}));
}

// Stamps on the thread that processes MIDI beside the host's transport
// changes on another and resumes on the main thread: the time stamper is
// reset and told the transport by the thread that stamps (before, the
// resume reset it and the transport changed it from their own threads
// while it stamped: a data race under ThreadSanitizer).
TEST_F(DeviceObjectRebuildTest, TheTimeStamperIsResetAndToldTheTransportByItsOwnThread)
{
    mLink->setUseTimeStamp(true);
    mLink->setRealtimeHeuristicOnOff(true);
    constexpr int kNotes = 150;
    std::atomic<int> blocks{0};
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int n = 0; n < kNotes; ++n) {
            ProcessBlock();
            const uint8_t note[3] = {0x90, uint8_t(n % 100), uint8_t(n % 2 ? 0 : 100)};
            mLink->SendMidiEvent(note, 3, n % 64, 2);
            ++blocks;
        }
        done = true;
    });
    std::thread transport([&] {
        for (bool playing = true; !done; playing = !playing) {
            mLink->sequencerTransportMessage(playing);
            std::this_thread::yield();
        }
    });
    std::vector<uint32_t> taken;
    const auto take = [&] {
        const std::vector<uint32_t> words = Sent(); // the driver takes what it got
        taken.insert(taken.end(), words.begin(), words.end());
    };
    Link().whilePausing = take;
    while (!done) {
        mLink->suspend();
        mLink->resume();
        for (const int seen = blocks; !done && blocks < seen + 8;)
            std::this_thread::yield();
        take();
    }
    host.join();
    transport.join();
    mLink->flushMIDIQueue();
    take();
    int notes = 0;
    for (uint32_t word : taken)
        notes += (word & 0xFF) == 0x29 && ((word >> 8) & 0xF0) == 0x90;
    EXPECT_EQ(notes, kNotes);
}

// A writer is still appending a note to the deferred buffer when the link
// closes and opens: the open drops it with the rest sent before it, once
// written (it stayed and went out after the reopen, though the close had
// counted it as not sent); a note sent after the open goes.
TEST_F(DeviceObjectRebuildTest, WhatAWriterWasStillAppendingAtTheOpensMarkIsDroppedToo)
{
    StoppedWriter stopped;
    Link().SetDeferredSeam(&StoppedWriter::Seam, &stopped);
    const uint8_t before[3] = {0x90, 60, 100}, after[3] = {0x90, 62, 100};
    std::thread writer([&] { mLink->SendMidiEvent(before, 3, 0, 2); });
    while (!stopped.inside)
        std::this_thread::yield();
    mLink->closeDevice();
    ASSERT_TRUE(mLink->isConnected(&mRecord));
    stopped.goOn = true;
    writer.join();
    mLink->SendMidiEvent(after, 3, 0, 2);
    HostBlock();
    HostBlock();
    std::vector<uint32_t> sent = Sent();
    std::erase(sent, Word({0x2F, 0xFE, 0, 0})); // the idle service's active sensing at the reopen
    EXPECT_EQ(sent, std::vector<uint32_t>{Word({0x29, 0x90, 62, 100})});
}

// The host runs the link; a close (the device gone, or the model's) suspends
// it and the model's flush runs on it: the next connection check reopens
// and resumes it, as the host never suspended it (the flush's own resume
// and suspend left the link believing the host had: it stayed silent).
TEST_F(DeviceObjectRebuildTest, AFlushOnASuspendedLinkLeavesTheHostsSuspendAlone)
{
    mLink->closeDevice();
    mLink->flushMIDIQueue();
    ASSERT_TRUE(mLink->isConnected(&mRecord));
    EXPECT_TRUE(mLink->isReady());

    mLink->suspend(); // the host's own suspend stays
    mLink->closeDevice();
    mLink->flushMIDIQueue();
    ASSERT_TRUE(mLink->isConnected(&mRecord));
    EXPECT_FALSE(mLink->isReady());
}

} // namespace
