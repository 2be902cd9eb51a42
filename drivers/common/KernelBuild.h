#pragma once
// TALVO_KERNEL_BUILD is 1 where the kernel driver builds the common core
// (set by talvo_drivercommon_kernel, or implied by the driver tools' kernel
// build), else 0.
#ifndef TALVO_KERNEL_BUILD
#if defined(TALVO_BUILD_KERNEL)
#define TALVO_KERNEL_BUILD 1
#else
#define TALVO_KERNEL_BUILD 0
#endif
#endif
