/*
 * Builds a file name from a caller's name and a time stamp, then writes a RIFF header and the
 * registered blocks into that file. The header holds the total size, so the blocks are measured in
 * one pass and written in a second. Failures end in the system log and a false result.
 */
#include "plugin/shell/IssueFile.h"
#include "plugin/util/StepLog.h"
#include "framework/io/File.h"
#include "framework/text/Char.h"
#include "plugin/shell/IssueBlocks.h"
#include "platform/system/Log.h"

#include <cstdint>
#include <syslog.h>

namespace Morvex::Issues {
namespace {

void Append(std::string& text, const char* part)
{
    // The inner min keeps the unsigned subtraction from wrapping. With 250 characters in text,
    // room is 6 and a longer part is cut to 6.
    const std::size_t room = kIssueFileNameMax - std::min(text.size(), kIssueFileNameMax);
    text.append(part, std::min(std::strlen(part), room));
}

// Whether the name climbs out of the folder it names.
bool LeavesItsFolder(const std::string& name)
{
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        // Compares whole components: "a/../b" matches, "..a/b" does not.
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

void ReportFailure(const std::string& fileName, const char* what)
{
    platform::log::Writef(platform::log::Channel::System, LOG_ERR, "IssueFileCouldNotBeCreated: %s (%s)",
                          fileName.c_str(), what);
}

} // namespace

std::string IssueFileName(const char* name, std::time_t time)
{
    if (!name || !*name || LeavesItsFolder(name))
        return {};
    char stamp[32];
    Char::TimeToString(static_cast<long>(time), stamp, sizeof stamp);
    std::string fileName;
    Append(fileName, name);
    Append(fileName, " ");
    Append(fileName, stamp);
    Append(fileName, ".issue");
    // Runs over the finished name, so colons in the caller's part change as well as those in the
    // time.
    Char::Replace(fileName, ':', '-');
    return fileName;
}

bool CreateIssueFile(const char* name)
{
    const std::string fileName = IssueFileName(name, std::time(nullptr));
    if (fileName.empty()) {
        ReportFailure(name ? name : "", "unusable name");
        return false;
    }
    IO::File file;
    if (!file.Open(fileName.c_str(), IO::File::kModeWrite)) {
        ReportFailure(fileName, "cannot open");
        return false;
    }
    const auto& blocks = RegisteredBlocks();
    uint64_t total = 0;
    // Handler blocks fetch their data here, so the sizes summed match what write puts out later.
    // The 64-bit sum makes a total beyond the 32-bit header field detectable.
    for (const auto& block : blocks)
        total += block->getSize();
    if (total > UINT32_MAX) {
        debugIfFailed(file.Close(), "Close");
        ReportFailure(fileName, "blocks too large");
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(total);
    const unsigned char header[8] = {'R', 'I', 'F', 'F', uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                                     uint8_t(size >> 24)};
    bool written = file.Write(header, sizeof header);
    for (auto it = blocks.begin(); written && it != blocks.end(); ++it)
        written = (*it)->write(file);
    // Close stands first so that it also runs after a failed write; its own failure fails the file
    // too.
    written = file.Close() && written;
    if (!written)
        ReportFailure(fileName, "write failed");
    return written;
}

} // namespace Morvex::Issues
