#pragma once
// Whole-file reads and writes on macOS paths (resolved below the file-system
// root) for the Core Foundation stand-in: a write never leaves a half-written
// file behind, because it goes to a temporary file beside the target that is
// then renamed over it. Internal to the stand-in.
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform::cf::file {

// Replaces the file with `bytes`, giving it exactly `mode` (umask aside);
// a link at the path is written through (the file it leads to is replaced,
// the link stays). 0 on success, else an errno value.
int Replace(const std::string& macPath, const std::string& bytes, mode_t mode);
// Moves the file (the one a link at the path leads to; the link stays) to
// the first of "<file><suffix>", "<file><suffix> 2", ... that names nothing,
// never over another file. Its new path, or empty when it was not moved.
[[nodiscard]] std::string SetAside(const std::string& macPath, const std::string& suffix);
// Reads the whole file; `identity` (when not null) receives its status.
// 0 on success, else an errno value (ENOENT for a missing file).
[[nodiscard]] int Read(const std::string& macPath, std::string& bytes, struct stat* identity = nullptr);

} // namespace platform::cf::file
