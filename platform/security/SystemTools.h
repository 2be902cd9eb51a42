#pragma once
// What the privileged start hands a tool: which programs it starts, how a
// macOS path is put below the file root, and which arguments a system tool
// takes.
#include <string>
#include <vector>

namespace platform::security {

// The host's system tools, which stand for the platform's own: a plain name
// in one of the system's program folders ("/bin", "/usr/bin", "/sbin",
// "/usr/sbin").
bool IsHostSystemTool(const char* path);

// A macOS path as the system resolves its names, inside the file root: "."
// names the folder it is in, ".." the one above, and the root's ".." is the
// root itself ("/.." is "/"), so no path climbs above the root. The host path
// below `root` it names.
std::string InsideRoot(const std::string& root, const char* macPath);

// A system tool's arguments, as its caller's rule has them: options until
// "--", and paths from the root ("/..."), which are put below the root,
// resolved inside it. An option is "-" and flags the tool takes without a
// value (each tool's own, a table beside the code; a tool not in the table
// takes none), so no option carries a command or a path past the root: a
// long option, a value joined to a flag ("-t/etc", "-Scommand") or a flag
// the tool does not list starts nothing. Any other form (a relative path,
// which the tool would resolve from where it runs; an option's form after
// "--", which it would take as a relative name) has no meaning here either:
// false, and nothing is started.
[[nodiscard]] bool SystemToolArguments(const std::string& root, const char* tool, char* const* arguments,
                         std::vector<std::string>& out);

} // namespace platform::security
