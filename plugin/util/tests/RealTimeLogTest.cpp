// The mark of a real-time call: its thread only, through nested scopes,
// freed when the outermost scope ends; 128 threads at once at most, the
// others counted and reported with the next hand-over.
#include "plugin/util/RealTimeLog.h"

#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

TEST(RealTimeLog, AScopeMarksItsThreadOnlyUntilItsOutermostScopeEnds)
{
    EXPECT_FALSE(insideRealTimeCall());
    {
        const CRealTimeLogScope outer;
        {
            const CRealTimeLogScope inner;
            EXPECT_TRUE(insideRealTimeCall());
        }
        EXPECT_TRUE(insideRealTimeCall());
        bool other = true;
        std::thread([&] { other = insideRealTimeCall(); }).join();
        EXPECT_FALSE(other) << "another thread is not marked";
    }
    EXPECT_FALSE(insideRealTimeCall());
}

// Threads entering and leaving real-time calls at once: each is marked
// exactly inside its scopes.
TEST(RealTimeLog, ThreadsEnteringAndLeavingAtOnceAreEachMarkedInsideTheirScopes)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int call = 0; call < 500; ++call) {
                {
                    const CRealTimeLogScope outer;
                    const CRealTimeLogScope inner;
                    wrong += !insideRealTimeCall();
                }
                wrong += insideRealTimeCall();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

// 130 threads inside real-time calls at once: 128 are marked, the two
// others run unmarked and the next hand-over reports them.
TEST(RealTimeLog, MoreThreadsAtOnceThanTheMarksHoldAreReported)
{
    constexpr int kThreads = 130;
    platform::log::Capture log;
    std::latch inside(kThreads), checked(kThreads);
    std::atomic<int> marked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            const CRealTimeLogScope scope;
            inside.arrive_and_wait();
            marked += insideRealTimeCall();
            checked.arrive_and_wait();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(marked, 128);
    handOverRealTimeLines();
    EXPECT_TRUE(log.Contains("2 real-time calls ran unmarked")) << log.Text();
}
