// The whole demo as a user runs it: the program's seven steps, headless,
// with its root kept, its output the story alone (the stack's log in the
// file it names), then the files they left there read back: the WAV
// recordings through libsndfile, every picture decoded (those the steps drew
// not blank), the backup of the synthesizer's size and found equal to its
// memory.
#include "tools/demo/WavFile.h"
#include "tools/demo/tests/PngPicture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the demo with `arguments`, its output (no terminal) into `log`;
// answers its exit status, -1 when it did not exit.
int RunDemo(const std::vector<std::string>& arguments, const std::string& log)
{
    std::vector<char*> argv{const_cast<char*>(TALVO_DEMO_PROGRAM)};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    const int started = posix_spawn(&child, TALVO_DEMO_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The components' log lines among the text (lines opening with a bracketed
// source: "[syslog] ...", "[debug] ...").
size_t LogLines(const std::string& text)
{
    std::istringstream lines(text);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += !line.empty() && line[0] == '[';
    return count;
}

// The value after `label` up to the line's end.
std::string LineValue(const std::string& text, const std::string& label)
{
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return {};
    const size_t start = at + label.size();
    return text.substr(start, text.find('\n', start) - start);
}

std::vector<std::string> FilesWithExtension(const std::string& root, const std::string& extension)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            files.push_back(entry.path().string());
    return files;
}

// The rest of a file name below the root, for the messages.
std::string Relative(const std::string& path, const std::string& root) { return path.substr(root.size()); }

class WholeDemoTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        std::error_code ec;
        if (!mRoot.empty())
            fs::remove_all(mRoot, ec);
        fs::remove(mLog, ec);
    }

    std::string mLog = fs::temp_directory_path() / ("talvo-whole-demo-" + std::to_string(::getpid()) + ".log");
    std::string mRoot;
};

TEST_F(WholeDemoTest, RunsEveryStepAndLeavesItsRecordingsPicturesAndBackup)
{
    ::unsetenv("TALVO_LOG"); // the demo's own choice: its log file
    const int status = RunDemo({"--keep"}, mLog);
    const std::string printed = ReadAll(mLog);
    mRoot = LineValue(printed, "  sandbox root:   ");
    ASSERT_FALSE(mRoot.empty()) << printed.substr(0, 2000);
    ASSERT_TRUE(fs::is_directory(mRoot)) << mRoot;

    // The terminal gets the story; the stack's log is in the file named at
    // the end.
    EXPECT_EQ(LogLines(printed), 0u);
    EXPECT_EQ(LineValue(printed, "\nThe stack's log: "), mRoot + "/talvo-demo.log");
    EXPECT_NE(ReadAll(mRoot + "/talvo-demo.log").find("\n[syslog] "), std::string::npos);

    // Each step's verdict, with the tail of the output where one failed.
    const std::string tail = printed.substr(printed.size() > 8000 ? printed.size() - 8000 : 0);
    EXPECT_EQ(status, 0) << tail;
    for (int n = 1; n <= 7; ++n)
        EXPECT_NE(printed.find("=== Step " + std::to_string(n) + ": done\n"), std::string::npos) << "step " << n;

    // The recordings: read back with libsndfile, a second or more of sound.
    const std::vector<std::string> recordings = FilesWithExtension(mRoot, ".wav");
    EXPECT_FALSE(recordings.empty());
    for (const std::string& path : recordings) {
        demo::WavContent wav;
        std::string error;
        ASSERT_TRUE(demo::ReadWav(path, wav, &error)) << error;
        ASSERT_GT(wav.channels, 0u) << Relative(path, mRoot);
        EXPECT_GE(wav.samples.size() / wav.channels, size_t(wav.rate)) << Relative(path, mRoot);
        EXPECT_TRUE(std::any_of(wav.samples.begin(), wav.samples.end(), [](int32_t s) { return s != 0; }))
            << Relative(path, mRoot) << " is silent";
    }
    EXPECT_TRUE(fs::exists(mRoot + "/talvo-demo-input.wav"));

    // The pictures: every PNG below the root decodes (the installed bundles'
    // artwork too); those the steps drew hold more than one colour.
    for (const std::string& path : FilesWithExtension(mRoot, ".png")) {
        demotest::PngPicture picture;
        std::string error;
        EXPECT_TRUE(demotest::DecodePng(path, picture, &error)) << error;
    }
    const char* const drawn[] = {
        "/Users/demo/talvo-editor.png",             // step 3: the VST 2 editor
        "/Users/demo/talvo-editor-controls.png",    // step 3: its controls moved
        "/Users/demo/talvo-display-0.png",          // step 3: the synthesizer's display
        "/audio-unit/tmp/talvo-au-view.png",        // step 4: the Audio Unit's view
        "/vst3/Users/Shared/Talvo VST3 editor.png", // step 4: the VST 3 editor
        "/rtas/Users/demo/rtas-editor.png",         // step 4: the RTAS editor
        "/control-center/control-center.png",       // step 5: the main window
    };
    for (const char* name : drawn) {
        demotest::PngPicture picture;
        std::string error;
        ASSERT_TRUE(demotest::DecodePng(mRoot + name, picture, &error)) << error;
        EXPECT_GT(picture.width * picture.height, 0u) << name;
        EXPECT_GT(demotest::DistinctColours(picture), 1u) << name << " is blank";
    }

    // The Control Center's backup of a Talvo ZN (26 ROM banks), compared
    // with the synthesizer's memory by the leg that made it.
    const std::vector<std::string> backups = FilesWithExtension(mRoot, ".tznbackup");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(fs::file_size(backups[0]), 2162784u);
    EXPECT_NE(printed.find("control center: backup matches the synthesizer's memory"), std::string::npos) << tail;
}

} // namespace
