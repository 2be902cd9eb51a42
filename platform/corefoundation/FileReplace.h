#pragma once
// Whole-file reads and writes on macOS paths (resolved below the file-system
// root) for the Core Foundation stand-in: a write never leaves a half-written
// file behind, because it goes to a temporary file beside the target that is
// then renamed over it. Internal to the stand-in.
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform::cf::file {

// Replaces the file with `bytes`, giving it exactly `mode` (umask aside).
// 0 on success, else an errno value.
[[nodiscard]] int Replace(const std::string& macPath, const std::string& bytes, mode_t mode);
// Reads the whole file; `identity` (when not null) receives its status.
// 0 on success, else an errno value (ENOENT for a missing file).
[[nodiscard]] int Read(const std::string& macPath, std::string& bytes, struct stat* identity = nullptr);

} // namespace platform::cf::file
