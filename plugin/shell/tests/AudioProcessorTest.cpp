/*
 * Drives the audio processor with a scripted host, a virtual clock and a model that records what
 * reaches it. The thread matters: a block or event from a thread started by the test counts as
 * real-time work, while one from the test's own thread is treated as coming from the plug-in's
 * creator. The fixture opens the gate and resumes the processor before each test. Each helper
 * thread is joined before the recordings are read, so they need no locks.
 */
#include "plugin/shell/AudioProcessor.h"

#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/vst2/AudioEffectX.h"
#include "platform/vst2/testing/VstTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <thread>
#include <vector>

namespace {

// The plug-in object as the processor sees it: host requests go to the test host.
class CProcessEffect : public AudioEffectX {
public:
    CProcessEffect(vst2test::VstTestHost& host, VstInt32 blockSize) : AudioEffectX(&vst2test::VstTestHost::callback, 1, 1)
    {
        // The callback is a plain function without an object, so the effect carries its host in
        // the user field.
        cEffect.user = &host;
        setNumOutputs(6);
        setBlockSize(blockSize);
        setSampleRate(44100.0f);
    }
    void processReplacing(float**, float**, VstInt32) override {}
};

// Stands in for the synthesizer side. Calls are appended in order or counted, so a test can check
// the sequence as well as the number; calls no test looks at do nothing.
class CRecordingModel : public AudioProcessTarget {
public:
    explicit CRecordingModel(COpenResumeGate& gate) : mGate(gate) {}
    // Keeps the status byte and the position, nothing else; a message must hold at least one byte.
    void sendToDevice(const uint8_t* bytes, int32_t, int64_t time) override { mSent.push_back({bytes[0], time}); }
    void setRealtimeHeuristic(bool) override {}
    void sequencerTransport(bool playing) override { mTransport.push_back(playing); }
    void sendAllSoundOff(int64_t time) override { mSoundOff.push_back(time); }
    // Handed to the gate the processor was built with, so a request made through the model is not
    // lost in the fake.
    void requestSoundOffAtNextBlock() override { mGate.requestSoundOff(); }
    void setClockTempoIndex(int32_t) override {}
    void clockRunningChanged() override {}
    void enterAudioThread() override { ++mEntered; }
    void leaveAudioThread() override { ++mLeft; }
    void process(float**, float**, int32_t frames, bool, bool) override { mProcessed.push_back(frames); }
    void warnOfflineRendering() override { ++mOfflineWarnings; }

    COpenResumeGate& mGate;
    std::vector<std::pair<uint8_t, int64_t>> mSent;
    std::vector<bool> mTransport;
    std::vector<int64_t> mSoundOff;
    std::vector<int32_t> mProcessed;
    int mEntered = 0, mLeft = 0, mOfflineWarnings = 0;
};

class AudioProcessor : public ::testing::Test {
protected:
    // start() runs in the constructor body, when the members below are all built.
    explicit AudioProcessor(VstInt32 blockSize = 512) : mEffect(mHost, blockSize) { start(); }

    void start()
    {
        mGate.beginOpen();
        // False means no resume came in while the gate was opening, so the fixture has to call
        // resume itself.
        EXPECT_FALSE(mGate.finishOpen()); // no resume deferred
        mProcessor.resume();
    }
    // Blocks on a thread of the host's own (real-time work).
    void audioBlocks(int count, int32_t frames)
    {
        std::thread audio([&] {
            for (int i = 0; i < count; ++i) {
                mProcessor.processAudio(nullptr, mOutputPointers, frames, true);
                // Counted on the audio thread, where a time script that reads mBlock also runs, so
                // each block sees its own number.
                ++mBlock;
            }
        });
        audio.join();
    }
    void creatorBlock(int32_t frames)
    {
        // Refilled with 0.5 for each block, so zeros found afterwards were written by the
        // processor. The count must not exceed the 4096 samples the channels start with: a larger
        // one could reallocate them and leave mOutputPointers dangling.
        for (auto& channel : mOutputs) {
            channel.assign(static_cast<size_t>(frames), 0.5f);
        }
        mProcessor.processAudio(nullptr, mOutputPointers, frames, true);
    }

    platform::clock::ScopedVirtual mClock;
    vst2test::VstTestHost mHost;
    CProcessEffect mEffect;
    COpenResumeGate mGate;
    CRecordingModel mModel{mGate};
    SetupWarnings mWarnings;
    // Declared after the effect, model, gate and warnings it is built from, since members are
    // constructed in declaration order and destroyed in reverse.
    CAudioProcessor mProcessor{mEffect, mModel, mGate, mWarnings, 16};
    std::vector<std::vector<float>> mOutputs = std::vector<std::vector<float>>(6, std::vector<float>(4096, 0.5f));
    float* mOutputPointers[6] = {mOutputs[0].data(), mOutputs[1].data(), mOutputs[2].data(),
                                 mOutputs[3].data(), mOutputs[4].data(), mOutputs[5].data()};
    int mBlock = 0;
};

TEST_F(AudioProcessor, BufferSizeWarningsOncePerLife)
{
    struct Row {
        VstInt32 blockSize;
        int32_t frames;
        SetupWarningKind kind;
    };
    // A host that declares a block size of 0 gets no warning, even though it sends 256 frames.
    const Row rows[] = {{512, 512, kNoSetupWarning},
                        {1024, 1024, kBufferTooLargeWarning},
                        {384, 384, kOddBufferSizeWarning},
                        {0, 256, kNoSetupWarning}};
    for (const Row& row : rows) {
        // Each row needs its own warnings and processor, because a processor that has warned once
        // stays quiet about later sizes.
        SetupWarnings warnings;
        CProcessEffect effect(mHost, row.blockSize);
        CAudioProcessor processor(effect, mModel, mGate, warnings, 16);
        processor.resume();
        std::thread audio([&] {
            processor.processAudio(nullptr, mOutputPointers, row.frames, true);
            if (row.kind != kNoSetupWarning) {
                // The new size would earn the other kind of warning: 384 turns into 1024 and 1024
                // into 384. The kind and the size text checked below must still be those of the
                // first block.
                effect.setBlockSize(row.kind == kOddBufferSizeWarning ? 1024 : 384);  // nothing more once warned
                processor.processAudio(nullptr, mOutputPointers, 1024, true);
            }
        });
        audio.join();
        EXPECT_EQ(warnings.pendingBufferWarning.load(), row.kind) << row.blockSize;
        if (row.kind != kNoSetupWarning) {
            EXPECT_EQ(warnings.bufferWarningText(), std::to_string(row.blockSize));
        }
    }
}

TEST_F(AudioProcessor, LogicProcessBufferWarningAfterFiftyOneOverruns)
{
    // The declared block size stays at 512, so the 1024-frame calls raise no size warning and what
    // is pending after call 51 comes from the timing check. Its text is empty, as it names no
    // block size.
    mProcessor.setChecks(true, false);
    audioBlocks(50, 1024);  // virtual time stands still: every call is an overrun
    EXPECT_EQ(mWarnings.pendingBufferWarning.load(), kNoSetupWarning);
    audioBlocks(1, 1024);
    EXPECT_EQ(mWarnings.pendingBufferWarning.load(), kProcessBufferRangeWarning);
    EXPECT_EQ(mWarnings.bufferWarningText(), "");
    // Each block enters and leaves the audio thread once; unequal counts would mean a path that
    // returns without leaving.
    EXPECT_EQ(mModel.mEntered, 51);
    EXPECT_EQ(mModel.mLeft, 51);
}

TEST_F(AudioProcessor, OfflineBounceIsSilentAndWarnsOncePerRun)
{
    mHost.script().processLevel = kVstProcessLevelOffline;
    for (int i = 0; i < 3; ++i) {
        creatorBlock(256);
    }
    // The last of the six channels is checked, which a loop stopping at the first stereo pair
    // would leave at 0.5.
    EXPECT_EQ(mOutputs[5], std::vector<float>(256, 0.0f));
    EXPECT_EQ(mModel.mOfflineWarnings, 1);
    EXPECT_TRUE(mModel.mProcessed.empty()) << "the synthesizer cannot render offline";
    EXPECT_EQ(mModel.mTransport, std::vector<bool>(3, true));

    // One block that is not offline ends the run and arms the warning again, so the next offline
    // block counts as a second run.
    mHost.script().processLevel = kVstProcessLevelUser;  // a real-time block on the creating thread
    creatorBlock(256);
    mHost.script().processLevel = kVstProcessLevelOffline;
    creatorBlock(256);
    EXPECT_EQ(mModel.mOfflineWarnings, 2);
}

TEST_F(AudioProcessor, StopSendsSoundOffAtTwoAndAgainAtTheNextBlock)
{
    mHost.script().timeInfo = [this](int64_t) -> std::optional<VstTimeInfo> {
        VstTimeInfo info{};
        info.tempo = 120.0;
        // The position follows mBlock, 256 frames a block, and the musical position runs at two
        // quarters a second to agree with 120 BPM. Blocks 0 to 3 play and block 4 is the first
        // stopped one; the changed flag is set on blocks 0 and 4.
        info.samplePos = mBlock * 256.0;
        info.ppqPos = info.samplePos / 44100.0 * 2.0;
        info.flags = kVstTempoValid | kVstPpqPosValid |
                     (mBlock < 4 ? kVstTransportPlaying : 0) | (mBlock == 0 || mBlock == 4 ? kVstTransportChanged : 0);
        return info;
    };
    audioBlocks(4, 256);
    EXPECT_TRUE(mModel.mSoundOff.empty());
    audioBlocks(1, 256);  // stopped
    // The sound off belongs to the block that reports the stop, at position 2 and not at its first
    // frame.
    EXPECT_EQ(mModel.mSoundOff, (std::vector<int64_t>{2}));
    audioBlocks(2, 256);
    EXPECT_EQ(mModel.mSoundOff, (std::vector<int64_t>{2, 0})) << "once more at the start of the next block only";
    // The transport is told at its two changes, not for each of the seven blocks.
    EXPECT_EQ(mModel.mTransport, (std::vector<bool>{true, false}));
}

// A host that renders while it has the plug-in suspended gets silence,
// not its buffers' old samples; the calls are told in the log at the next
// resume, never on standard error in the host's output.
TEST_F(AudioProcessor, ProcessWhileSuspendedIsRefusedAsSilenceAndLogged)
{
    platform::log::Capture log;
    mProcessor.setSuspended(true);
    ::testing::internal::CaptureStderr();
    audioBlocks(3, 128);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(mModel.mProcessed.empty());
    // The first 128 samples held 0.5 until now, so zeros show that the refused blocks were
    // overwritten and not just skipped.
    for (const auto& channel : mOutputs)
        EXPECT_EQ(std::vector<float>(channel.begin(), channel.begin() + 128), std::vector<float>(128, 0.0f));
    // Refused calls go into their own counter and leave processCalled false; the block after the
    // resume sets it.
    EXPECT_EQ(mProcessor.callsWhileSuspended(), 3u);
    EXPECT_FALSE(mProcessor.processCalled());
    EXPECT_EQ(log.Count("Host called audio rendering 3 times although the plugin was suspended by the host"), 0u)
        << "not from the audio thread";
    mProcessor.resume();
    EXPECT_EQ(log.Count("Host called audio rendering 3 times although the plugin was suspended by the host"), 1u);
    audioBlocks(1, 128);
    EXPECT_EQ(mModel.mProcessed, (std::vector<int32_t>{128}));
    EXPECT_TRUE(mProcessor.processCalled());
}

TEST_F(AudioProcessor, EventsOnTheCreatingThreadGoAtOnceWithoutTimeInformation)
{
    vst2test::EventBlock events;
    events.addMidi(40, 0x90, 60, 100);
    // Drops the requests made while the fixture was set up, so the counts below cover the event
    // calls alone.
    mHost.clearRequests();
    mProcessor.processEvents(events.events());
    EXPECT_EQ(mHost.count(audioMasterGetTime), 0u);
    ASSERT_FALSE(mModel.mSent.empty());
    // On the creating thread the note is sent with -1 in place of its offset of 40, and the model
    // is not entered. The last entry is compared, as other messages may come before it.
    EXPECT_EQ(mModel.mSent.back(), (std::pair<uint8_t, int64_t>{0x90, -1}));
    EXPECT_EQ(mModel.mEntered, 0);

    mModel.mSent.clear();
    // The same events from another thread take the real-time path: one time request, the offset of
    // 40 kept, and one enter with its leave.
    std::thread audio([&] { mProcessor.processEvents(events.events()); });
    audio.join();
    EXPECT_EQ(mHost.count(audioMasterGetTime), 1u);
    EXPECT_EQ(mModel.mSent.back(), (std::pair<uint8_t, int64_t>{0x90, 40}));
    EXPECT_EQ(mModel.mEntered, 1);
    EXPECT_EQ(mModel.mLeft, 1);
    EXPECT_TRUE(mProcessor.processEventsCalled());
    // A null event list is accepted and answered with 1, like a normal one.
    EXPECT_EQ(mProcessor.processEvents(nullptr), 1);
}

// A host event's offset is held inside the block the host declared (512
// frames here): one past it goes at the block's last frame, one before it
// at its first. Before, a deltaFrames near INT32_MAX sent a clock for every
// 919 frames up to it on the audio thread (millions) and left the next clock
// billions of frames ahead, so the playing transport's clock stopped.
TEST_F(AudioProcessor, EventOffsetsOutsideTheDeclaredBlockAreHeldInside)
{
    struct Row {
        VstInt32 deltaFrames;
        VstInt32 heldAt;
    };
    // Offset 511 is the last frame of a 512-frame block, so 600 and INT32_MAX both end there; the
    // negative offsets end at 0.
    const Row rows[] = {{INT32_MAX, 511}, {600, 511}, {-5, 0}, {INT32_MIN, 0}};
    // Clocks (their positions) and the note's position over 12 blocks of 512
    // frames with the note in block 2 at `delta`.
    const auto run = [this](VstInt32 delta) {
        // Recording and block number start afresh, so two runs with the same note position can be
        // compared entry by entry.
        mModel.mSent.clear();
        mBlock = 0;
        mHost.script().timeInfo = [this](int64_t) { return vst2test::playingTransport(mBlock, 512); };
        vst2test::EventBlock events;
        events.addMidi(delta, 0x90, 60, 100);
        std::thread audio([&] {
            for (int i = 0; i < 12; ++i, ++mBlock) {
                if (i == 2) {
                    EXPECT_EQ(mProcessor.processEvents(events.events()), 1);
                }
                mProcessor.processAudio(nullptr, mOutputPointers, 512, true);
            }
        });
        audio.join();
        return mModel.mSent;
    };
    run(0);  // the clock's first start (with its continue) is behind every compared run
    // Leaves the processor suspended, the state in which each row's first resume expects it.
    mProcessor.setSuspended(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.deltaFrames);
        mProcessor.resume();
        const auto expected = run(row.heldAt);
        // Suspending and resuming between the two runs gives the second the same starting state as
        // the first; otherwise its clocks would carry on from the first run and differ for that
        // reason alone.
        mProcessor.setSuspended(true);
        mProcessor.resume();
        const auto sent = run(row.deltaFrames);
        mProcessor.setSuspended(true);
        // 0xF8 is the MIDI timing clock, 24 to the quarter. At 120 BPM that is one per 918.75
        // frames, and 12 blocks make 6144 frames. Without this count, two runs that both lost
        // their clocks would still compare equal.
        const auto clocks = std::count_if(sent.begin(), sent.end(), [](const auto& m) { return m.first == 0xF8; });
        EXPECT_GE(clocks, 5) << "12 blocks of 512 frames at 120 BPM: about 6 clocks";
        EXPECT_EQ(sent, expected);
    }
}

} // namespace
