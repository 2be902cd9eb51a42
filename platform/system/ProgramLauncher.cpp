/*
 * Spawns a program with this process's environment and blocks until it ends, turning the outcome
 * into a yes or no. gRecorder, when set, takes the launch over; ScopedRecorder swaps it in and
 * puts the previous one back, so nested ones must end in reverse order.
 */
#include "platform/system/ProgramLauncher.h"

#include "platform/system/Log.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>

extern char** environ;

namespace platform::launch {

namespace {
std::mutex gRecorderLock;
Recorder gRecorder;
} // namespace

bool Run(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty()) {
        log::Write(log::Channel::System, LOG_ERR, "launch: no program given");
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(gRecorderLock);
        if (gRecorder) {
            // Runs under gRecorderLock, so a recorder must not call Run or create a
            // ScopedRecorder: the lock isn't recursive.
            return gRecorder(argv);
        }
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        // The pointers borrow argv's strings, which outlive the call; the cast just suits
        // posix_spawn's signature.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ);
    if (error != 0) {
        log::Writef(log::Channel::System, LOG_ERR, "launch: cannot start %s: %s", argv[0].c_str(), std::strerror(error));
        return false;
    }
    int status = 0;
    // A signal handled meanwhile can interrupt waitpid with EINTR; the wait then starts over.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            log::Writef(log::Channel::System, LOG_ERR, "launch: lost %s: %s", argv[0].c_str(), std::strerror(errno));
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ScopedRecorder::ScopedRecorder(Recorder recorder)
{
    std::lock_guard<std::mutex> hold(gRecorderLock);
    mPrevious = std::move(gRecorder);
    gRecorder = std::move(recorder);
}

ScopedRecorder::~ScopedRecorder()
{
    std::lock_guard<std::mutex> hold(gRecorderLock);
    gRecorder = std::move(mPrevious);
}

} // namespace platform::launch
