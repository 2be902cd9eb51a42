#pragma once
// Test support: runs a body in a forked child process. The body's result is
// the child's exit code; the child leaves with _exit, so nothing of the
// parent (a temporary root, static objects) is torn down twice.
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

} // namespace platform::test
