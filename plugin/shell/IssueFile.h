#pragma once
// The issue file: "RIFF", the total size of the blocks that follow
// (little-endian), then every registered block in list order. Main thread
// only.
#include <ctime>
#include <string>

namespace Morvex::Issues {

// The longest file name built, in characters.
constexpr std::size_t kIssueFileNameMax = 256;

// name + " " + the local time as "%Y-%m-%d %H:%M:%S" + ".issue", each part
// only as far as kIssueFileNameMax allows, with every ":" made "-". Empty
// for a null or empty name and for one with a ".." path component.
std::string IssueFileName(const char* name, std::time_t time);

// Writes the issue file named after name and the current time (a leading
// special-folder key such as {DESKTOP} is expanded). False, with the
// condition logged as "IssueFileCouldNotBeCreated", when the file cannot be
// created or written.
[[nodiscard]] bool CreateIssueFile(const char* name);

} // namespace Morvex::Issues
