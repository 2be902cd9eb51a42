#pragma once
// Test support: the claim program (ClaimProgram.cpp) run as another user, a
// process of its own, driven over a pipe. Starting it as another user needs
// root; `Started` tells whether it runs.
#include <csignal>
#include <cstdio>
#include <grp.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace devicetest {

class OtherUsersProgram {
public:
    // `program`: the claim program's host path; `root`: the file root's
    // host path, which `user` must be able to reach; `umask`: the one it
    // runs with.
    OtherUsersProgram(const char* program, uid_t user, const std::string& root, mode_t umask = 022)
    {
        char mask[8];
        std::snprintf(mask, sizeof mask, "%o", unsigned(umask));
        int in[2], out[2];
        if (::pipe(in) != 0)
            return;
        if (::pipe(out) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        mPid = ::fork();
        if (mPid == 0) { // only calls a process may make between fork and exec
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0)
                ::execl(program, program, root.c_str(), mask, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        mToProgram = in[1];
        mFromProgram = out[0];
        if (mPid < 0) {
            Close();
            return;
        }
        // Answers once it runs as that user.
        mStarted = Ask('p') == 'p';
    }
    ~OtherUsersProgram()
    {
        if (mPid > 0) {
            Ask('q');
            Close();
            int status = 0;
            ::waitpid(mPid, &status, 0);
        }
    }
    OtherUsersProgram(const OtherUsersProgram&) = delete;
    OtherUsersProgram& operator=(const OtherUsersProgram&) = delete;

    bool Started() const { return mStarted; }
    // Claims and lets go at once: whether the claim was granted.
    [[nodiscard]] bool Claims() { return Ask('c') == '1'; }
    // Claims and holds on.
    [[nodiscard]] bool Holds() { return Ask('h') == '1'; }
    void Release() { Ask('r'); }
    // Whether it could remove or move away another user's claim.
    [[nodiscard]] bool TakesOthers() { return Ask('t') == '1'; }
    // Dies as it is (a held claim left as a crash leaves it); the program no
    // longer runs.
    void Dies()
    {
        if (Ask('k') != 'k' || mPid <= 0)
            return;
        Close();
        ::waitpid(mPid, nullptr, 0);
        mPid = -1;
        mStarted = false;
    }

private:
    char Ask(char command)
    {
        char answer = 0;
        if (mToProgram < 0 || ::write(mToProgram, &command, 1) != 1 || command == 'q')
            return 0;
        return ::read(mFromProgram, &answer, 1) == 1 ? answer : 0;
    }
    void Close()
    {
        if (mToProgram >= 0)
            ::close(mToProgram);
        if (mFromProgram >= 0)
            ::close(mFromProgram);
        mToProgram = mFromProgram = -1;
    }

    pid_t mPid = -1;
    int mToProgram = -1;
    int mFromProgram = -1;
    bool mStarted = false;
};

} // namespace devicetest
