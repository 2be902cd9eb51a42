#pragma once
// Test support: runs a body in a forked child process under a wall-clock
// limit, so that a call which never returns or which crashes fails the test
// with the step under way instead of hanging or killing the test program.
// The child tells the steps it takes and what it found wrong through a
// pipe; the parent reads them, kills the child at the limit and says how it
// ended. Fork from a test program with one thread (make every thread, the
// rig's too, in the child): the child has only the forking thread.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace clienttest {

// The child's side: lines written whole (shorter than a pipe's atomic
// write), so several of the child's threads may write.
class ChildLog {
public:
    explicit ChildLog(int fd) : mFd(fd) {}
    // What the child is about to do; the last one names a hang or crash.
    void step(const std::string& what);
    // Something the child found wrong; the test fails with it.
    void fail(const std::string& what);
    bool failed() const { return mFailed.load(); }

private:
    void write(char kind, const std::string& text);
    int mFd;
    std::atomic<bool> mFailed{false};
};

struct ChildOutcome {
    enum class End { Passed, Failed, Crashed, TimedOut };
    End end = End::Crashed;
    int detail = 0; // exit code or signal
    std::string lastStep;
    std::vector<std::string> failures;
    double seconds = 0;
    bool passed() const { return end == End::Passed; }
    // One text for a test's failure message.
    std::string describe() const;
};

ChildOutcome RunInChild(const std::function<void(ChildLog&)>& body, unsigned limitMs);

} // namespace clienttest
