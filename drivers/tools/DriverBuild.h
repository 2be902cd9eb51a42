#pragma once
// The driver tools are compiled once per deliverable that carries them: the
// device client library (TALVO_BUILD_CLIENT), the Core Audio server driver
// (TALVO_BUILD_SERVER) and the kernel driver (TALVO_BUILD_KERNEL). Exactly
// one of them is defined by the build target.
#if (defined(TALVO_BUILD_CLIENT) + defined(TALVO_BUILD_SERVER) + defined(TALVO_BUILD_KERNEL)) != 1
#error "exactly one of TALVO_BUILD_CLIENT, TALVO_BUILD_SERVER, TALVO_BUILD_KERNEL must be defined"
#endif

#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN
namespace qvbuild {
enum class Kind { Client, Server, Kernel };
#if defined(TALVO_BUILD_CLIENT)
inline constexpr Kind kKind = Kind::Client;
inline constexpr const char* kName = "client";
#elif defined(TALVO_BUILD_SERVER)
inline constexpr Kind kKind = Kind::Server;
inline constexpr const char* kName = "server";
#else
inline constexpr Kind kKind = Kind::Kernel;
inline constexpr const char* kName = "kernel";
#endif
} // namespace qvbuild
TALVO_DRIVER_END
