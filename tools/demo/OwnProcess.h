#pragma once
// Runs a leg of the demo as a program of its own: the demo program starts
// itself with `option`, `root` and `extra` (when given), and the leg's exit
// status tells success.
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace demo {

[[nodiscard]] inline bool RunLegInOwnProcess(const char* program, const char* option, const std::string& root, const char* title,
                               const char* extra = nullptr)
{
    const char* argv[] = {program, option, root.c_str(), extra, nullptr};
    pid_t child = 0;
    std::fflush(stdout);
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::printf("\n%s: cannot start its process\n", title);
        return false;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace demo
