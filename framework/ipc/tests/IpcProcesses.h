#pragma once
// Programs of a test: each runs a body in a forked child, with a line to the
// test (reports, one text a line) and one from it (commands, one byte
// each). Every wait of the test for a program is bounded by a guard and
// ends with a message rather than a hang; the guard is far beyond what any
// step takes, so only a wait that would never end meets it (the programs'
// own waits end by what they wait for, or by their peer's death).
//
// A body must not return while its program should still be there: it waits
// for a command (Await) or to be killed.
#include "platform/system/testing/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ipctest {

// Far beyond any step (a step takes milliseconds; a peer's death is seen
// within one probe interval of its waits).
constexpr int kGuardSeconds = 30;

// Waits until the task whose /proc folder is `task` sleeps in the kernel
// wait whose name holds `kernelWait`; false when it did not within the
// guard (or is gone).
inline bool SleepsIn(const std::string& task, const char* kernelWait)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kGuardSeconds);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream file(task + "/wchan");
        if (!file)
            return false;
        std::string where;
        std::getline(file, where);
        if (where.find(kernelWait) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A thread of this process, by its task number (gettid).
inline bool ThreadSleeps(pid_t task, const char* kernelWait)
{
    return SleepsIn("/proc/self/task/" + std::to_string(task), kernelWait);
}

class Program {
public:
    // The child's end of the lines.
    class Line {
    public:
        Line(int report, int command) : mReport(report), mCommand(command) {}
        void Say(const std::string& text) const
        {
            const std::string line = text + "\n";
            if (::write(mReport, line.data(), line.size()) != ssize_t(line.size()))
                ::_exit(120);
        }
        // The next command; 0 when the test is gone.
        char Await() const
        {
            char command = 0;
            ssize_t n;
            do {
                n = ::read(mCommand, &command, 1);
            } while (n < 0 && errno == EINTR);
            return n == 1 ? command : 0;
        }

    private:
        int mReport;
        int mCommand;
    };

    template <class Body>
    explicit Program(std::string name, Body body) : mName(std::move(name))
    {
        int report[2], command[2];
        if (::pipe(report) != 0 || ::pipe(command) != 0)
            return;
        mPid = ::fork();
        if (mPid == 0) {
            ::close(report[0]);
            ::close(command[1]);
            const Line line(report[1], command[0]);
            ::_exit(body(line));
        }
        ::close(report[1]);
        ::close(command[0]);
        mReport = report[0];
        mCommand = command[1];
    }
    ~Program()
    {
        Kill();
        if (mReport >= 0)
            ::close(mReport);
        if (mCommand >= 0)
            ::close(mCommand);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    const std::string& Name() const { return mName; }
    pid_t Pid() const { return mPid; }
    bool Running() const { return mPid > 0 && !mEnded; }

    // The next line the program says; nothing when it ended or said nothing
    // within the guard (`Waited` tells which).
    std::optional<std::string> Next()
    {
        for (;;) {
            const size_t end = mBuffer.find('\n');
            if (end != std::string::npos) {
                std::string line = mBuffer.substr(0, end);
                mBuffer.erase(0, end + 1);
                return line;
            }
            if (!Fill())
                return std::nullopt;
        }
    }
    // Whether the last Next or End met the guard.
    bool Waited() const { return mGuardMet; }

    void Send(char command = 'g')
    {
        if (::write(mCommand, &command, 1) != 1)
            std::fprintf(stderr, "%s: cannot send a command\n", mName.c_str());
    }
    void Kill()
    {
        if (!Running())
            return;
        ::kill(mPid, SIGKILL);
        Reap();
    }
    // The exit code once the program ended: -1 when it was killed, -2 when
    // it did not end within the guard (it is killed then).
    int End()
    {
        while (Running() && Fill()) {
        }
        if (Running() && mGuardMet) {
            Kill();
            mExit = -2;
        }
        Reap();
        return mExit;
    }
    // Waits until the program's main thread sleeps in the kernel wait whose
    // name holds `kernelWait` ("futex": a signal's wait; "lock": a file
    // lock's): it is inside its wait then. False when it did not within the
    // guard, or ended.
    bool Sleeps(const char* kernelWait) { return SleepsIn("/proc/" + std::to_string(mPid), kernelWait); }

private:
    // Reads what the program said; false at its end or at the guard.
    bool Fill()
    {
        mGuardMet = false;
        if (mReport < 0)
            return false;
        pollfd p{mReport, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, kGuardSeconds * 1000);
        } while (r < 0 && errno == EINTR);
        if (r == 0) {
            mGuardMet = true;
            return false;
        }
        char buffer[512];
        const ssize_t n = ::read(mReport, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        mBuffer.append(buffer, size_t(n));
        return true;
    }
    void Reap()
    {
        if (mPid <= 0 || mEnded)
            return;
        mExit = platform::test::WaitChild(mPid);
        mEnded = true;
    }

    std::string mName;
    pid_t mPid = -1;
    int mReport = -1;
    int mCommand = -1;
    std::string mBuffer;
    bool mGuardMet = false;
    bool mEnded = false;
    int mExit = -1;
};

// Removes the shared segments that programs which were killed made and left
// with nobody attached (the system keeps them otherwise).
inline void RemoveSegmentsLeftBy(const std::vector<pid_t>& programs)
{
    std::ifstream table("/proc/sysvipc/shm");
    std::string header;
    std::getline(table, header);
    long key, id, perms, size, creator, last, attached;
    while (table >> key >> id >> perms >> size >> creator >> last >> attached) {
        std::string rest;
        std::getline(table, rest);
        for (pid_t pid : programs)
            if (creator == pid && attached == 0)
                ::shmctl(int(id), IPC_RMID, nullptr);
    }
}

} // namespace ipctest
