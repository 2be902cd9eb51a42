/*
 * Sets importances through thread_policy_set and reads the resulting base priorities back through
 * thread_info, using a thread other than the caller so that the test's own nice value is not
 * touched.
 */
#include "platform/mach/ThreadPolicy.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

integer_t BasePriorityOf(thread_act_t thread)
{
    thread_basic_info_data_t basic{};
    mach_msg_type_number_t count = THREAD_BASIC_INFO_COUNT;
    EXPECT_EQ(thread_info(thread, THREAD_BASIC_INFO, reinterpret_cast<thread_info_t>(&basic), &count),
              KERN_SUCCESS);
    EXPECT_EQ(basic.policy, POLICY_TIMESHARE);
    policy_timeshare_info_data_t ts{};
    count = POLICY_TIMESHARE_INFO_COUNT;
    EXPECT_EQ(thread_info(thread, THREAD_SCHED_TIMESHARE_INFO, reinterpret_cast<thread_info_t>(&ts), &count),
              KERN_SUCCESS);
    return ts.base_priority;
}

kern_return_t SetImportance(thread_act_t thread, integer_t importance)
{
    thread_precedence_policy_data_t p{importance};
    return thread_policy_set(thread, THREAD_PRECEDENCE_POLICY, reinterpret_cast<thread_policy_t>(&p),
                             THREAD_PRECEDENCE_POLICY_COUNT);
}

TEST(ThreadPolicy, PrecedenceIsKeptPerThread)
{
    std::thread other([] {});
    // The thread's body may have ended already, but its handle stays valid until join, so all uses
    // of it come before that.
    thread_act_t port = pthread_mach_thread_np(other.native_handle());
    EXPECT_EQ(pthread_mach_thread_np(other.native_handle()), port); // stable
    EXPECT_EQ(BasePriorityOf(port), 31);
    struct Case {
        integer_t importance;
        integer_t base;
    };
    // Each importance replaces the one before rather than adding to it: the last case returns to
    // 31 after -40. The 100 and -40 cases reach the limits 63 and 0.
    for (Case c : {Case{32, 63}, Case{10, 41}, Case{100, 63}, Case{-40, 0}, Case{0, 31}}) {
        ASSERT_EQ(SetImportance(port, c.importance), KERN_SUCCESS);
        EXPECT_EQ(BasePriorityOf(port), c.base) << c.importance;
    }
    other.join();
    EXPECT_NE(mach_thread_self(), port);
    // A number that was not handed out as a port is refused.
    EXPECT_EQ(SetImportance(0xDEAD, 1), KERN_INVALID_ARGUMENT);
}

} // namespace
