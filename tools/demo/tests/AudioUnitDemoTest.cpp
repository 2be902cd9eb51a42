// The demo's Audio Unit step on the full-stack rig, run as the program runs it.
#include "tools/demo/AudioUnitDemo.h"

#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Captures the step's printed text in a temporary file, then checks both that text and the
// returned result.
TEST(AudioUnitDemoTest, OpensTheComponentPlaysNotesAndShowsItsView)
{
    platform::test::TempRoot root{platform::test::TempRoot::SamePathInProcess{}};
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const demo::AudioUnitResult result = demo::ShowAudioUnit(out);
    std::rewind(out);
    char line[512] = {};
    // The first line is kept apart because the component's description is expected there and not
    // further down.
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::string all = line;
    for (char more[512]; std::fgets(more, sizeof more, out);)
        all += more;
    std::fclose(out);
    // Attaches the full output to every later failure in this test.
    SCOPED_TRACE(all);

    EXPECT_NE(std::string(line).find("'aumu' 'TlZN' 'Mrvx' \"Morvex Music: Talvo ZN\", version 0x00050107, 125 "
                                     "parameters"),
              std::string::npos)
        << line;
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.slices, 100);
    EXPECT_TRUE(result.connected);
    EXPECT_EQ(result.notesReceived, 8u);
    // Each bus must be clearly audible; a level merely above zero does not pass.
    for (double level : result.busLevel)
        EXPECT_GT(level, 0.25);
    EXPECT_GT(result.stateBytes, 0);
    // Stops here on an empty path, which would otherwise make the existence check below
    // meaningless.
    ASSERT_FALSE(result.viewPng.empty());
    EXPECT_TRUE(std::filesystem::exists(root.Host(result.viewPng)));
}

} // namespace
