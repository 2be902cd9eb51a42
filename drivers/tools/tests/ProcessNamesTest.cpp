// Process names from the system's process table.
#include "drivers/tools/ProcessNames.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// This process's command name as the system keeps it.
std::string OwnName()
{
    // Zeroed first, so a file that cannot be opened gives an empty name. The line break that fgets
    // keeps is cut off below.
    char name[64] = {};
    FILE* f = std::fopen("/proc/self/comm", "r");
    if (f) {
        if (std::fgets(name, sizeof name, f))
            name[std::strcspn(name, "\n")] = 0;
        std::fclose(f);
    }
    return name;
}

TEST(ProcessNamesTest, NameOfAProcessById)
{
    // Room for 16 characters and the terminator. Filling it with 'x' means the terminator has to
    // come from the function.
    char name[17];
    std::memset(name, 'x', sizeof name);
    ASSERT_TRUE(GetProcessNameFromPID(getpid(), name));
    EXPECT_EQ(name, OwnName());
    EXPECT_LE(std::strlen(name), 16u);

    std::memset(name, 'x', sizeof name);
    EXPECT_FALSE(GetProcessNameFromPID(-5, name));
    EXPECT_EQ(name[0], 0); // cleared even when not found
    // A null buffer is refused even though the process exists.
    EXPECT_FALSE(GetProcessNameFromPID(getpid(), nullptr));
}

TEST(ProcessNamesTest, RunningProcessByName)
{
    std::string own = OwnName();
    platform::log::Capture log;
    // The parameter is a writable char*, so the test passes a string's own storage and a char
    // array, not literals.
    EXPECT_TRUE(ProcessIsRunning(own.data()));
    EXPECT_TRUE(log.Contains("Found process ")) << log.Text();

    char unknown[] = "no-such-process";
    EXPECT_FALSE(ProcessIsRunning(unknown));
    EXPECT_FALSE(ProcessIsRunning(nullptr));
}

} // namespace
