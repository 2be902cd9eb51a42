// The demo's progress line: rewritten in place on a terminal, silent
// elsewhere.
#include "tools/demo/ProgressLine.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Reads until end of file or an error; on Linux a pty master reports an error, not end of file,
// once the slave is closed and its output consumed.
std::string Drain(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    return text;
}

TEST(ProgressLineTest, OnATerminalOneLineIsRewrittenWhenThePercentageChanges)
{
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* out = ::fdopen(slave, "w");
    ASSERT_NE(out, nullptr);
    {
        demo::ProgressLine line(out);
        line.Show("Backup", 10.2);
        line.Show("Backup", 10.7); // the same whole percentage: not written again
        line.Show("Backup", 55);
        line.End();
    }
    // Also closes the slave descriptor that fdopen took over. While it stayed open, the read in
    // Drain would block instead of ending.
    std::fclose(out);
    const std::string text = Drain(master);
    ::close(master);
    // The bar has 30 cells, filled by rounding down: 10 % gives 3, and 55 % gives 16 from 16.5.
    EXPECT_EQ(text.find("\r  [" + std::string(3, '#') + std::string(27, '.') + "]  10 %  Backup"), 0u) << text;
    // The second search starts just past the first hit, so finding none proves that 10.7 wrote
    // nothing.
    EXPECT_EQ(text.find(" 10 %", text.find(" 10 %") + 1), std::string::npos) << text;
    EXPECT_NE(text.find("\r  [" + std::string(16, '#') + std::string(14, '.') + "]  55 %  Backup"), std::string::npos)
        << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(ProgressLineTest, ElsewhereNothingIsWritten)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        demo::ProgressLine line(out);
        line.Show("Backup", 50);
        line.End();
    }
    // The position counts buffered bytes too, so 0 means nothing was even queued.
    EXPECT_EQ(std::ftell(out), 0L);
    std::fclose(out);
}

} // namespace
