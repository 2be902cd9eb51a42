#pragma once
// Mach's basic types and return codes, as far as the system's code uses them.
#include <cstdint>

extern "C" {

typedef int kern_return_t;
typedef int integer_t;
typedef uint32_t natural_t;
typedef natural_t mach_port_t;
typedef mach_port_t thread_act_t;
typedef natural_t mach_msg_type_number_t;

enum : kern_return_t {
    KERN_SUCCESS = 0,
    KERN_INVALID_ARGUMENT = 4,
    KERN_FAILURE = 5,
    KERN_ABORTED = 14,
    KERN_TERMINATED = 37,
    KERN_OPERATION_TIMED_OUT = 49,
};

// The port of this process's own task. A task is named by its port in user
// space; the name task_t is left to the kernel side (platform/iokit/kernel,
// where it is the task record), so both sides' headers meet in one program.
mach_port_t mach_task_self(void);

typedef struct mach_timespec {
    unsigned int tv_sec;
    int tv_nsec;
} mach_timespec_t;

} // extern "C"
