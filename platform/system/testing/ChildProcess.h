#pragma once
// Test support: runs a body in a forked child process. The body's result is
// the child's exit code; the child leaves with _exit, so nothing of the
// parent (a temporary root, static objects) is torn down twice.
#include <grp.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::test {

template <class Body>
pid_t ForkChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    return pid;
}

// The child's exit code, or -1 when it did not exit normally.
inline int WaitChild(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child process: becomes user and group `id` with no other groups
// (where a permission is to bind a test that runs as the administrator).
// False when it cannot.
inline bool BecomeUser(uid_t id = 65534)
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(id) == 0 && ::setuid(id) == 0;
}

// Everything read from `fd` until its end (a pipe whose writers are gone).
inline std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    return text;
}

} // namespace platform::test
