// Runs the system's main path on the simulated synthesizer, in a temporary
// root of its own, and prints what happens.
#include "platform/system/DarwinRelease.h"
#include "platform/system/FileRoot.h"
#include "platform/system/HostClock.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

int main()
{
    char pattern[] = "/tmp/talvo-demo-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (!root) {
        std::perror("mkdtemp");
        return 1;
    }
    platform::fs::SetRoot(root);
    ::setenv("HOME", "/Users/demo", 1);
    platform::fs::MakeFolders("/Users/demo");

    std::printf("Talvo ZN demo\n");
    std::printf("  sandbox root:   %s\n", root);
    std::printf("  Darwin release: %s\n", platform::darwin::Release());
    std::printf("  host time:      %llu ns\n", (unsigned long long)platform::clock::Now());

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
