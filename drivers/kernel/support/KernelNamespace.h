#pragma once
// The kernel driver's own runtime lives in an inline namespace: its code
// names the classes plainly, while a process that also carries a user-space
// build of like-named classes (the driver tools' tracer, for one) links both
// without clashing.
#define TALVO_KERNEL_BEGIN inline namespace kext {
#define TALVO_KERNEL_END }
