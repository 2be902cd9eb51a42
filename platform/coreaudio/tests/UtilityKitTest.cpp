/*
 * Pins down the threading rules of the mutex and the dispatch queue that other code may lean on:
 * who owns a lock, in which order blocks run and on which thread, and what happens to blocks still
 * queued at destruction. The tests use real threads and read shared results only after a join, a
 * waiting dispatch or the queue's destructor has ordered the accesses.
 */
#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/coreaudio/CAMutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CAMutexTest, IsNotRecursiveAndKnowsItsOwner)
{
    CAMutex mutex("test mutex");
    EXPECT_STREQ(mutex.GetName(), "test mutex");
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
    ASSERT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
    EXPECT_FALSE(mutex.Lock()) << "a second lock by the owner is refused, not a deadlock";
    bool ownedElsewhere = true;
    // The join comes before the check, so the flag is read only after the other thread has written
    // it.
    std::thread([&] { ownedElsewhere = mutex.IsOwnedByCurrentThread(); }).join();
    EXPECT_FALSE(ownedElsewhere);
    mutex.Unlock();
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
    {
        CAMutex::Locker locker(mutex);
        EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
    }
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
}

TEST(CADispatchQueueTest, RunsBlocksInOrderOnItsOwnThread)
{
    // Declared outside the queue's scope, because blocks still write to these while the queue is
    // being destroyed.
    std::vector<int> order;
    std::thread::id runner;
    {
        CADispatchQueue queue("test queue");
        for (int i = 0; i < 50; ++i)
            queue.Dispatch(false, [&, i] {
                order.push_back(i);
                runner = std::this_thread::get_id();
            });
        queue.Dispatch(true, [] {}); // everything before it has run
        EXPECT_EQ(order.size(), 50u);
        EXPECT_NE(runner, std::this_thread::get_id());
        // A waiting dispatch from the queue itself runs at once.
        bool inner = false;
        // The inner dispatch would wait for ever if it were queued behind the block that is
        // waiting for it.
        queue.Dispatch(true, [&] { queue.Dispatch(true, [&] { inner = true; }); });
        EXPECT_TRUE(inner);
        // Nothing waits for this block, so only the destructor can account for the 51st entry.
        queue.Dispatch(false, [&] { order.push_back(50); });
    } // the destructor runs what is still queued
    ASSERT_EQ(order.size(), 51u);
    for (int i = 0; i <= 50; ++i)
        EXPECT_EQ(order[size_t(i)], i);
}

TEST(CADispatchQueueTest, GlobalSerialQueueIsOneQueue)
{
    CADispatchQueue& a = CADispatchQueue::GetGlobalSerialQueue();
    EXPECT_EQ(&a, &CADispatchQueue::GetGlobalSerialQueue());
    bool ran = false;
    a.Dispatch(true, [&] { ran = a.IsCurrentThread(); });
    EXPECT_TRUE(ran);
}

} // namespace
