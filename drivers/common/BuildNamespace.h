#pragma once
// Sources compiled into more than one driver put each build's symbols in a
// namespace of their own, so that one process (a test, the full-stack rig,
// the demo) links the kernel driver beside the device library and the Core
// Audio server driver. The namespaces are inline: the code names its
// classes plainly, and each compile line carries exactly one build.
#include "drivers/common/KernelBuild.h"

#if TALVO_KERNEL_BUILD && (defined(TALVO_BUILD_CLIENT) || defined(TALVO_BUILD_SERVER))
#error "a kernel build and a user-space build on one compile line"
#endif

// The common core (drivers/common): the kernel driver's build in `kext`, the
// user-space build, shared by both user-space drivers, in the global
// namespace.
#if TALVO_KERNEL_BUILD
#define TALVO_COMMON_BEGIN inline namespace kext {
#define TALVO_COMMON_END }
#else
#define TALVO_COMMON_BEGIN
#define TALVO_COMMON_END
#endif

// Sources built once per driver (the driver tools, the device commons): one
// namespace per driver. Undefined without a driver build, so such a source
// compiled without one does not build.
#if defined(TALVO_BUILD_KERNEL)
#define TALVO_DRIVER_BEGIN inline namespace kext {
#define TALVO_DRIVER_END }
#elif defined(TALVO_BUILD_SERVER)
#define TALVO_DRIVER_BEGIN inline namespace serverlib {
#define TALVO_DRIVER_END }
#elif defined(TALVO_BUILD_CLIENT)
#define TALVO_DRIVER_BEGIN inline namespace clientlib {
#define TALVO_DRIVER_END }
#endif
