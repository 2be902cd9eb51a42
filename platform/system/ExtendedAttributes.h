#pragma once
// The platform's extended-attribute calls (a file's tags, comments and
// other named data beside its content), in the platform's forms: a
// position (0 here: no resource forks) and options (0 here: links are
// followed). The host's own calls run behind them on the resolved path or
// the open file; names are passed as they are, so the host's namespaces
// ("user." for a user's attributes, "system." for its access lists) show
// in them. A volume without extended attributes answers ENOTSUP.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace platform::fs {

// The names of a file's attributes, each ended by a zero byte; with size 0
// the room they need.
ssize_t listxattr(const char* path, char* names, size_t size, int options);
// The value of one attribute; with size 0 the room it needs.
ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position, int options);
// Sets one attribute of an open file, making it or replacing it.
int fsetxattr(int fd, const char* name, const void* value, size_t size, uint32_t position, int options);

} // namespace platform::fs
