/*
 * Checks that launch::Run turns a program's exit status into a bool, hands arguments over as they
 * are, and answers a failed start with false and a log line. A scoped recorder can take the place
 * of the real start until it goes out of scope.
 */
#include "platform/system/ProgramLauncher.h"

#include "platform/system/Log.h"

#include <gtest/gtest.h>

namespace {

namespace launch = platform::launch;

TEST(ProgramLauncher, ExitStatusDecidesTheAnswer)
{
    EXPECT_TRUE(launch::Run({"/bin/true"}));
    EXPECT_FALSE(launch::Run({"/bin/false"}));
}

TEST(ProgramLauncher, ArgumentsReachTheProgramUntouchedByAnyShell)
{
    // The program compares its argument with the text itself: quotes and a
    // command separator arrive as plain characters.
    const std::string hostile = "Tutorial.pdf'; touch /tmp/talvo-never; '";
    // sh gets the two texts as $1 and $2, after the "sh" that fills $0, and exits with 0 only when
    // they are equal.
    EXPECT_TRUE(launch::Run({"/bin/sh", "-c", "[ \"$1\" = \"$2\" ]", "sh", hostile, hostile}));
    EXPECT_FALSE(launch::Run({"/bin/sh", "-c", "[ \"$1\" = \"$2\" ]", "sh", hostile, "Tutorial.pdf"}));
}

TEST(ProgramLauncher, MissingProgramIsLoggedNotThrown)
{
    platform::log::Capture capture;
    EXPECT_FALSE(launch::Run({"/nonexistent/program"}));
    EXPECT_FALSE(launch::Run({}));
    EXPECT_TRUE(capture.Contains("cannot start /nonexistent/program"));
}

TEST(ProgramLauncher, RecorderSeesTheVectorAndNothingRuns)
{
    std::vector<std::vector<std::string>> seen;
    {
        platform::launch::ScopedRecorder recorder([&](const std::vector<std::string>& argv) {
            seen.push_back(argv);
            return true;
        });
        EXPECT_TRUE(launch::Run({"/usr/bin/open", "/Library/a b.pdf"}));
    }
    ASSERT_EQ(seen.size(), 1u);
    // The space does not split the path: it stays one argument.
    EXPECT_EQ(seen[0][1], "/Library/a b.pdf");
    EXPECT_FALSE(launch::Run({"/usr/bin/open-not-here"}));  // recorder gone: a real, failing start
}

} // namespace
