#pragma once
// Mach thread ports, thread information and the precedence policy. Linux has
// no Mach priorities: the stand-in keeps each thread's importance as
// bookkeeping (a thread's base priority is 31 plus its importance, within
// 0..63, under the timesharing policy) and, for the calling thread, also
// asks Linux for the matching nice value, which takes effect only where the
// process may change it.
#include "platform/mach/MachTypes.h"

#include <pthread.h>

extern "C" {

typedef natural_t thread_flavor_t;
typedef integer_t* thread_info_t;
typedef natural_t thread_policy_flavor_t;
typedef integer_t* thread_policy_t;
typedef int policy_t;

enum : policy_t { POLICY_TIMESHARE = 1, POLICY_RR = 2, POLICY_FIFO = 4 };

enum : thread_flavor_t {
    THREAD_BASIC_INFO = 3,
    THREAD_SCHED_TIMESHARE_INFO = 10,
    THREAD_SCHED_RR_INFO = 11,
    THREAD_SCHED_FIFO_INFO = 12,
};

struct thread_basic_info {
    policy_t policy;
};
typedef struct thread_basic_info thread_basic_info_data_t;

struct policy_timeshare_info {
    integer_t base_priority;
};
struct policy_rr_info {
    integer_t base_priority;
};
struct policy_fifo_info {
    integer_t base_priority;
};
typedef struct policy_timeshare_info policy_timeshare_info_data_t;
typedef struct policy_rr_info policy_rr_info_data_t;
typedef struct policy_fifo_info policy_fifo_info_data_t;

#define THREAD_BASIC_INFO_COUNT \
    ((mach_msg_type_number_t)(sizeof(thread_basic_info_data_t) / sizeof(integer_t)))
#define POLICY_TIMESHARE_INFO_COUNT \
    ((mach_msg_type_number_t)(sizeof(policy_timeshare_info_data_t) / sizeof(integer_t)))
#define POLICY_RR_INFO_COUNT ((mach_msg_type_number_t)(sizeof(policy_rr_info_data_t) / sizeof(integer_t)))
#define POLICY_FIFO_INFO_COUNT ((mach_msg_type_number_t)(sizeof(policy_fifo_info_data_t) / sizeof(integer_t)))

enum : thread_policy_flavor_t { THREAD_PRECEDENCE_POLICY = 3 };

struct thread_precedence_policy {
    integer_t importance;
};
typedef struct thread_precedence_policy thread_precedence_policy_data_t;
#define THREAD_PRECEDENCE_POLICY_COUNT \
    ((mach_msg_type_number_t)(sizeof(thread_precedence_policy_data_t) / sizeof(integer_t)))

mach_port_t pthread_mach_thread_np(pthread_t thread);
thread_act_t mach_thread_self(void);

[[nodiscard]] kern_return_t thread_info(thread_act_t thread, thread_flavor_t flavor, thread_info_t info,
                          mach_msg_type_number_t* count);
[[nodiscard]] kern_return_t thread_policy_set(thread_act_t thread, thread_policy_flavor_t flavor, thread_policy_t policy,
                                mach_msg_type_number_t count);

} // extern "C"

namespace platform::mach {
// A thread's base priority without any importance.
constexpr integer_t kDefaultBasePriority = 31;
constexpr integer_t kMaxUserPriority = 63;
} // namespace platform::mach
