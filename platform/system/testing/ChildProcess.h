#pragma once
// Test support: runs a body in a forked child process. The body's result is
// the child's exit code; the child leaves with _exit, so nothing of the
// parent (a temporary root, static objects) is torn down twice.
#include <chrono>
#include <csignal>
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

// How a child ended under a wall-clock limit.
struct ChildEnd {
    bool timedOut = false; // killed at the limit
    int code = -1;         // exit code, -1 when it did not exit normally
    int signal = 0;        // the signal that ended it
    double seconds = 0;    // from the wait's start to the end
};

// Waits for the child at most limitSeconds of real time (a watchdog for a
// child that may stall, whatever clock the test runs on), then kills it.
inline ChildEnd WaitChildWithin(pid_t pid, double limitSeconds)
{
    ChildEnd end;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && elapsed() < limitSeconds)
        ::usleep(5000);
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        end.timedOut = true;
    } else if (ended == pid && WIFEXITED(status)) {
        end.code = WEXITSTATUS(status);
    } else if (ended == pid && WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    end.seconds = elapsed();
    return end;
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
