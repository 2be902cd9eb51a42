#pragma once
// The administrator's removal of one path the check let through, the whole
// work of the uninstaller's removal tool: the folders on its way are walked
// again from the root, opened without following a link, and what the path
// names is removed relative to the last of them; a folder by a walk of its
// contents that never follows a link either (a link inside it is removed,
// not what it points to). A way that is a link by now, or cannot be looked
// into, removes nothing.
#include <string>

// Returns 0 when nothing the path names is left (also when it was not
// there), otherwise 1; each refusal and failure is logged.
[[nodiscard]] int RemoveCheckedPath(const std::string& path);

// Where the removal tool lies in the uninstaller's bundle. The uninstaller
// starts it under its authorization with one argument, the path to remove.
inline constexpr const char kRemovalToolInBundle[] = "/Contents/MacOS/TalvoRemovalTool";

// Where the removal tool's lines go: a fixed file of the administrator's (the
// platform's tool writes to the system log), never a file its caller names;
// TALVO_LOG is not looked at. Its folder is made when missing.
inline constexpr const char kRemovalToolLog[] = "/Library/Logs/TalvoRemovalTool.log";

// The tool's program: RemoveCheckedPath of its one argument, an absolute
// path, walked from the file root its caller walked from (TALVO_ROOT), its
// lines in kRemovalToolLog. Its exit status: RemoveCheckedPath's, 1 for any
// other arguments (logged).
[[nodiscard]] int RunRemovalTool(int argc, char* argv[]);
