/*
 * Checks three parts of the plug-in's life: the process-wide mutex counted by plug-in objects, the
 * gate that orders open, resume and sound-off, and the text block with sequencer information. The
 * mutex state is global, so its test must start and end with a count of zero.
 */
#include "plugin/shell/OpenResumeGate.h"
#include "plugin/shell/PlugInProcessState.h"
#include "plugin/shell/SequencerInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(PlugInProcessState, MutexLivesFromTheFirstObjectToTheLastAndIsMadeAgain)
{
    ASSERT_EQ(plugInInstanceCount(), 0);
    const uint32_t generation = plugInMutexGeneration();
    registerPlugInInstance();
    registerPlugInInstance();
    EXPECT_TRUE(plugInMutexExists());
    EXPECT_EQ(plugInMutexGeneration(), generation + 1) << "the second object shares the first one's";
    lockPlugInMutex();
    lockPlugInMutex();  // recursive
    unlockPlugInMutex();
    unlockPlugInMutex();
    unregisterPlugInInstance();
    EXPECT_TRUE(plugInMutexExists());
    unregisterPlugInInstance();
    EXPECT_FALSE(plugInMutexExists());
    // The count must stay at 0 and not drop to -1, or the next registration would not be seen as
    // the first and would make no new mutex.
    unregisterPlugInInstance();  // one too many: logged, nothing breaks
    EXPECT_EQ(plugInInstanceCount(), 0);

    registerPlugInInstance();
    EXPECT_TRUE(plugInMutexExists());
    EXPECT_EQ(plugInMutexGeneration(), generation + 2);
    unregisterPlugInInstance();
}

TEST(OpenResumeGate, ResumeBeforeOpenEndsIsDeferredNotLost)
{
    COpenResumeGate gate;
    gate.beginOpen();
    EXPECT_FALSE(gate.resume()) << "open still running";
    EXPECT_TRUE(gate.finishOpen()) << "the deferred resume runs at the end of open";
    EXPECT_TRUE(gate.resume());
    // The first finishOpen used up the deferred resume, and a resume that ran at once leaves none
    // behind.
    EXPECT_FALSE(gate.finishOpen()) << "nothing deferred any more";

    COpenResumeGate fresh;
    fresh.beginOpen();
    EXPECT_FALSE(fresh.finishOpen());
    EXPECT_TRUE(fresh.resume());
}

TEST(OpenResumeGate, SoundOffIsTakenOnceAndClearedByResume)
{
    COpenResumeGate gate;
    gate.beginOpen();
    EXPECT_FALSE(gate.finishOpen()); // no resume deferred
    gate.requestSoundOff();
    EXPECT_TRUE(gate.takeSoundOff());
    EXPECT_FALSE(gate.takeSoundOff());
    gate.requestSoundOff();
    EXPECT_TRUE(gate.resume());
    EXPECT_FALSE(gate.takeSoundOff());

    // The audio thread never waits for the mutex: the request stays.
    gate.requestSoundOff();
    // Starts as true, so a false afterwards proves that the thread ran and was refused.
    std::atomic<bool> taken{true};
    {
        std::lock_guard<platform::RecursiveMutex> hold(gate.mutex());
        // The mutex is recursive, so a take on this thread would succeed; only another thread can
        // be refused. If takeSoundOff waited for the lock, join would hang here.
        std::thread audio([&] { taken = gate.takeSoundOff(); });
        audio.join();
    }
    EXPECT_FALSE(taken);
    EXPECT_TRUE(gate.takeSoundOff());
}

TEST(SequencerInfo, LinesWithCrLfAndATerminatingZero)
{
    const std::string block = buildSequencerInfo({"Plugin Version: 5.1.7.00", "HostProduct: Live"});
    // The length is given so that the string keeps its embedded zero: 24 + 2 and 17 + 2 characters
    // plus the zero make 46.
    EXPECT_EQ(block, std::string("Plugin Version: 5.1.7.00\r\nHostProduct: Live\r\n\0", 46));
    EXPECT_EQ(block.size(), 1 + (24 + 2) + (17 + 2));
    EXPECT_EQ(buildSequencerInfo({}), std::string(1, '\0'));
}

} // namespace
