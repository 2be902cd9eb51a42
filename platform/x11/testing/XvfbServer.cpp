/*
 * Starts Xvfb as a child process, learns its display number through a pipe and terminates it in
 * the destructor; the constructor blocks until the number arrives or the pipe closes.
 */
#include "platform/x11/testing/XvfbServer.h"

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::x11::test {

XvfbServer::XvfbServer(int width, int height)
{
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    int fds[2];
    if (pipe(fds) != 0)
        return;
    mPid = fork();
    if (mPid == 0) {
        close(fds[0]);
        // pipe() sets no close-on-exec flag, so the descriptor keeps this number in Xvfb.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only if exec failed; _exit skips the exit handlers copied from the parent.
        _exit(127);
    }
    // While the parent held a write end, a failed start would never end the read below.
    close(fds[1]);
    if (mPid < 0) {
        close(fds[0]);
        return;
    }
    // The server writes its display number once it accepts clients; the
    // read ends empty when it could not start.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (!number.empty())
        mDisplay = ":" + number;
}

XvfbServer& XvfbServer::ForProcess(int width, int height)
{
    static XvfbServer server(width, height);
    return server;
}

XvfbServer::~XvfbServer()
{
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        waitpid(mPid, nullptr, 0);
    }
}

} // namespace platform::x11::test
