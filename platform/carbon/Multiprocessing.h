#pragma once
// Multiprocessing Services: preemptive tasks that report their end on a
// queue, message queues, task weights and recursive critical regions.
#include "platform/system/MacTypes.h"
#include <cstddef>

extern "C" {

typedef struct OpaqueMPTaskID* MPTaskID;
typedef struct OpaqueMPQueueID* MPQueueID;
typedef struct OpaqueMPCriticalRegionID* MPCriticalRegionID;
typedef OSStatus (*TaskProc)(void* parameter);
typedef UInt32 MPTaskWeight;
typedef OptionBits MPTaskOptions;

// Time-outs: positive values are milliseconds, negative ones microseconds.
typedef SInt32 Duration;
enum : SInt32 {
    kDurationImmediate = 0,
    kDurationForever = 0x7FFFFFFF,
    kDurationMillisecond = 1,
    kDurationMicrosecond = -1,
};

enum : OSStatus {
    kMPDeletedErr = -29295,
    kMPTimeoutErr = -29296,
    kMPInsufficientResourcesErr = -29298,
    kMPInvalidIDErr = -29299,
};

// Task weights: a relative share of processor time, 100 by default.
enum : MPTaskWeight {
    kMPMinTaskWeight = 1,
    kMPDefaultTaskWeight = 100,
    kMPMaxTaskWeight = 10000,
};

[[nodiscard]] OSStatus MPCreateQueue(MPQueueID* queue);
// Wakes every waiter with kMPDeletedErr.
[[nodiscard]] OSStatus MPDeleteQueue(MPQueueID queue);
[[nodiscard]] OSStatus MPNotifyQueue(MPQueueID queue, void* param1, void* param2, void* param3);
// Takes the oldest message (any out-pointer may be null).
[[nodiscard]] OSStatus MPWaitOnQueue(MPQueueID queue, void** param1, void** param2, void** param3, Duration timeout);

// Runs `entryPoint(parameter)` on a new thread; when it returns, posts
// (terminationParameter1, terminationParameter2, result) to `notifyQueue`
// if one is given. The task ID is valid until the task has ended.
[[nodiscard]] OSStatus MPCreateTask(TaskProc entryPoint, void* parameter, ByteCount stackSize, MPQueueID notifyQueue,
                      void* terminationParameter1, void* terminationParameter2, MPTaskOptions options, MPTaskID* task);
// kMPInvalidIDErr for a task that does not run (any more), paramErr for a
// weight outside 1 to 10,000.
[[nodiscard]] OSStatus MPSetTaskWeight(MPTaskID task, MPTaskWeight weight);

[[nodiscard]] OSStatus MPCreateCriticalRegion(MPCriticalRegionID* region);
[[nodiscard]] OSStatus MPDeleteCriticalRegion(MPCriticalRegionID region);
// Recursive: the owning task may enter again and must exit as often.
[[nodiscard]] OSStatus MPEnterCriticalRegion(MPCriticalRegionID region, Duration timeout);
[[nodiscard]] OSStatus MPExitCriticalRegion(MPCriticalRegionID region);

} // extern "C"

namespace platform::mp {
// The weight last accepted for a running task (0 when it does not run).
MPTaskWeight TaskWeight(MPTaskID task);
} // namespace platform::mp

namespace platform::mp::test {
// Tasks whose entry has not returned yet, process-wide (tests that move the
// virtual clock wait until every one of them waits on it).
size_t RunningTasks();
} // namespace platform::mp::test
