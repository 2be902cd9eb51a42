/*
 * Runs a test body in a forked child and joins what it says over a pipe with how it ended into one
 * outcome. Each line from the child is a kind, 's' for a step or 'f' for a failure, a space and
 * the text. The parent reads until the pipe closes or the limit passes, then waits for the exit;
 * one deadline, counted from before the fork, covers both waits.
 */
#include "drivers/client/testing/BoundedChild.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clienttest {

namespace {

// Counts the text alone: with the kind, the space and the newline a line has at most 483 bytes,
// under the 512 that POSIX lets a pipe take unmixed.
constexpr size_t kMaxLine = 480; // below the pipe's atomic write size

} // namespace

void ChildLog::write(char kind, const std::string& text)
{
    std::string line(1, kind);
    line += ' ';
    line += text.substr(0, kMaxLine);
    // The parent splits at newlines, so one inside the text would cut off the rest of the message.
    for (char& c : line)
        if (c == '\n')
            c = ' ';
    line += '\n';
    ssize_t written;
    do
        written = ::write(mFd, line.data(), line.size());
    while (written < 0 && errno == EINTR);
}

void ChildLog::step(const std::string& what)
{
    write('s', what);
}

void ChildLog::fail(const std::string& what)
{
    // Kept apart from the line: the exit code tells the failure even if the line does not arrive.
    mFailed = true;
    write('f', what);
}

std::string ChildOutcome::describe() const
{
    std::string text;
    switch (end) {
    case End::Passed:
        text = "passed";
        break;
    case End::Failed:
        text = "failed";
        break;
    case End::Crashed:
        text = "crashed (" + std::to_string(detail) + ")";
        break;
    case End::TimedOut:
        text = "did not end within its limit";
        break;
    }
    if (!lastStep.empty())
        text += "; last step: " + lastStep;
    for (const std::string& failure : failures)
        text += "\n  " + failure;
    return text;
}

ChildOutcome RunInChild(const std::function<void(ChildLog&)>& body, unsigned limitMs)
{
    ChildOutcome outcome;
    int fds[2];
    if (::pipe(fds) != 0) {
        // The end stays at its default, Crashed, so a child that could not be started does not
        // pass.
        outcome.failures.push_back(std::string("pipe: ") + std::strerror(errno));
        return outcome;
    }
    // What the parent has buffered is not the child's to write again.
    std::fflush(stdout);
    std::fflush(stderr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ChildLog log(fds[1]);
        body(log);
        ::_exit(log.failed() ? 1 : 0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        outcome.failures.push_back(std::string("fork: ") + std::strerror(errno));
        return outcome;
    }
    const auto deadline = start + std::chrono::milliseconds(limitMs);
    std::string pending;
    // Goes false at the end of the pipe, which the parent can see because it has closed its own
    // write end.
    bool open = true;
    while (open && std::chrono::steady_clock::now() < deadline) {
        // Waits 50 ms at most, so a silent child cannot hold the loop far past the deadline.
        pollfd entry{fds[0], POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) {
            open = got < 0 && errno == EINTR;
            continue;
        }
        pending.append(buffer, size_t(got));
        // A read may stop inside a line; the piece stays in pending until its newline comes.
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (line.size() >= 2 && line[0] == 's')
                outcome.lastStep = line.substr(2);
            else if (line.size() >= 2 && line[0] == 'f')
                outcome.failures.push_back(line.substr(2));
        }
    }
    int status = 0;
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    while (ended == 0 && std::chrono::steady_clock::now() < deadline) {
        ::usleep(10'000);
        ended = ::waitpid(pid, &status, WNOHANG);
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        outcome.end = ChildOutcome::End::TimedOut;
    } else if (WIFEXITED(status)) {
        outcome.detail = WEXITSTATUS(status);
        // A body that exits with 0 by itself after a failure line still counts as failed.
        outcome.end = outcome.detail == 0 && outcome.failures.empty() ? ChildOutcome::End::Passed
                                                                      : ChildOutcome::End::Failed;
        if (outcome.detail != 0 && outcome.detail != 1)
            outcome.failures.push_back("exit code " + std::to_string(outcome.detail));
    } else {
        outcome.detail = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        outcome.end = ChildOutcome::End::Crashed;
    }
    ::close(fds[0]);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

} // namespace clienttest
