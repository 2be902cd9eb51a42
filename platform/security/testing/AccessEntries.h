#pragma once
// Test support: access-control entries set with the system's own tool
// (setfacl, Debian's acl package, which scripts/install-deps.sh installs),
// started without a shell and without copying the test's process (a
// sanitizer build's process is large). The temporary volume must keep such
// entries; a test fails, naming both needs, where it does not.
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform::security::test {

// setfacl with `options` on the host path `host`.
inline void SetEntries(const std::vector<std::string>& options, const std::string& host)
{
    std::vector<std::string> words{"setfacl"};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(host);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int status = -1;
    const bool ran = ::posix_spawnp(&pid, "setfacl", nullptr, nullptr, argv.data(), environ) == 0 &&
                     ::waitpid(pid, &status, 0) == pid;
    EXPECT_TRUE(ran && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "setfacl on " << host << ": setfacl (Debian's acl) and a volume that keeps access-control entries are "
           "needed";
}

} // namespace platform::security::test
