/*
 * Tests the log from three sides: records collected in memory by Capture, the choice of a sink
 * from a setting's text, and lines written to a file or to standard error. Tests that change the
 * sink hold a SinkRestorer and keep their files below a TempRoot, passing host paths to the log.
 * Written lines start with a channel name in brackets, which captured text does not have.
 */
#include "platform/system/Log.h"
#include "platform/system/LogFile.h"
#include "platform/system/testing/TempRoot.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

using namespace platform::log;

TEST(Log, CaptureCollectsRecordsFromAllThreadsByChannel)
{
    Capture capture;
    Writef(Channel::System, LOG_WARNING, "XRLIB: %s %d\n", "value", 42);
    // Joined at once, so this record is complete and comes second, and records[0] below is surely
    // the warning.
    std::thread([] { Write(Channel::Kernel, LOG_NOTICE, "USB: start\n"); }).join();

    auto records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].priority, LOG_WARNING);
    EXPECT_EQ(capture.Text(Channel::System), "XRLIB: value 42\n");
    EXPECT_EQ(capture.Text(Channel::Kernel), "USB: start\n");
    EXPECT_TRUE(capture.Contains("value 42"));
    EXPECT_EQ(capture.Count("USB"), 1u);
    capture.Clear();
    EXPECT_TRUE(capture.Records().empty());
}

TEST(Log, LongLinesAreKeptWhole)
{
    Capture capture;
    std::string big(5000, 'x');
    Writef(Channel::Debug, LOG_DEBUG, "%s", big.c_str());
    EXPECT_EQ(capture.Text(Channel::Debug), big);
}

// Quiet unless TALVO_LOG asks: a plug-in in a host's process prints nothing.
TEST(Log, TalvoLogNamesTheSinkOrTheLogFile)
{
    // A path gives Sink::None together with the file's name, so the sink alone does not tell that
    // nothing is logged. Null stands for an unset variable and gives the same as "none".
    const struct {
        const char* value;
        Sink sink;
        const char* file;
    } cases[] = {
        {nullptr, Sink::None, ""},    {"none", Sink::None, ""},   {"syslog", Sink::Syslog, ""},
        {"stderr", Sink::Stderr, ""}, {"1", Sink::Stderr, ""},    {"/tmp/talvo.log", Sink::None, "/tmp/talvo.log"},
    };
    for (const auto& c : cases) {
        const Choice choice = ChoiceNamed(c.value);
        EXPECT_EQ(choice.sink, c.sink) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(choice.file, c.file) << (c.value ? c.value : "(unset)");
    }
}

namespace {

// Restores the sink a test changed (and ends its log file).
struct SinkRestorer {
    // Read on construction, so the restorer has to exist before the test calls SetFile or
    // SetPrivilegedFile.
    Sink previous = CurrentSink();
    ~SinkRestorer() { SetSink(previous); }
};

std::string ReadAll(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

} // namespace

// Processes sharing one log file (the demo and its legs) append whole lines:
// none is lost or cut into another.
TEST(Log, ProcessesSharingTheLogFileAppendWholeLines)
{
    platform::test::TempRoot root;
    const std::string file = root.Host("/stack.log");
    // Declared after the root and so destroyed first: the log file is ended before its folder is
    // removed.
    SinkRestorer restorer;
    SetFile(file);
    const std::string big(3000, 'x');
    constexpr int kLines = 200;
    // Forked after SetFile, so both processes carry the same setting into the loop below and write
    // at the same time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const char* who = child == 0 ? "child" : "parent";
    for (int i = 0; i < kLines; ++i)
        Writef(Channel::Debug, LOG_DEBUG, "%s %d %s", who, i, big.c_str());
    // Leaves without running destructors; the child's TempRoot would otherwise remove the folder
    // while the parent still uses it.
    if (child == 0)
        ::_exit(0);
    int status = 0;
    // Waits for the child's end before reading, so that its last lines are in the file.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    std::map<std::string, int> next{{"parent", 0}, {"child", 0}};
    std::istringstream lines(ReadAll(file));
    std::string line;
    while (std::getline(lines, line)) {
        char name[16] = {};
        int n = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "[debug] %15s %d ", name, &n), 2) << line.substr(0, 80);
        // Each writer's numbers must run from 0 without a gap, while the two may mix freely:
        // parent 0, child 0, child 1, parent 1 passes. A lost line shows here as a number too
        // high, or in the totals below if it was the last.
        EXPECT_EQ(n, next[name]++) << name;
        EXPECT_EQ(line.substr(line.size() - big.size()), big);
    }
    EXPECT_EQ(next["parent"], kLines);
    EXPECT_EQ(next["child"], kLines);
}

// A log file that cannot be opened is reported once; its lines reach
// standard error instead.
TEST(Log, AnUnopenableLogFileIsReportedAndItsLinesGoToStandardError)
{
    platform::test::TempRoot root;
    SinkRestorer restorer;
    // The missing parent folder makes the open fail. The report is expected in the text captured
    // from the next line on, so it has to come with the first write and not from SetFile.
    SetFile(root.Host("/no such folder/stack.log"));
    ::testing::internal::CaptureStderr();
    // The first line has no newline and the second has one; the expected text ends both with
    // exactly one.
    Write(Channel::System, LOG_ERR, "XRLIB: first");
    Write(Channel::Kernel, LOG_NOTICE, "USB: second\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[log] cannot open the log file " + root.Host("/no such folder/stack.log") +
                       " (No such file or directory); logging to standard error\n"
                       "[syslog] XRLIB: first\n[kernel] USB: second\n");
}

// A privileged program's log file is where the program says, never reached
// through a link at its name or another name of another file: such a file is
// not written, and the lines reach standard error instead.
TEST(Log, APrivilegedFileIsNeverWrittenThroughALinkOrAnotherName)
{
    platform::test::TempRoot root;
    const std::string victim = root.Host("/victim");
    const std::string log = root.Host("/tool.log");
    struct Case {
        const char* what;
        int (*make)(const char* target, const char* path); // what stands at the log's name; null: nothing
        bool written;
    } cases[] = {
        {"nothing there yet", nullptr, true},
        {"a symbolic link to another file", &::symlink, false},
        {"another name of another file", &::link, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* f = std::fopen(victim.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("kept\n", f);
        std::fclose(f);
        ::unlink(log.c_str());
        if (c.make) {
            // symlink and link both take the existing file first and the new name second, so one
            // pointer type serves both. A hard link is an ordinary file to open, so refusing
            // symbolic links alone would not pass the third case.
            ASSERT_EQ(c.make(victim.c_str(), log.c_str()), 0);
        }
        // Made anew in each round, so every case starts from the earlier sink and names the file
        // afresh.
        SinkRestorer restorer;
        SetPrivilegedFile(log);
        ::testing::internal::CaptureStderr();
        Write(Channel::System, LOG_WARNING, "Nothing removed at '/x'\n");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ReadAll(victim), "kept\n");
        if (c.written) {
            EXPECT_EQ(ReadAll(log), "[syslog] Nothing removed at '/x'\n");
            EXPECT_EQ(err, "");
        } else {
            // Looks for the line alone, as a report about the refused file may stand beside it.
            EXPECT_NE(err.find("[syslog] Nothing removed at '/x'\n"), std::string::npos) << err;
        }
    }
}
