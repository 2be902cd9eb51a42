#pragma once
// The repository's folder placeholders. A path written with one of
// "{userpatches}", "{common_appdata}", "{user_appdata}", "{patches}",
// "{mydocuments}", "{commondocuments}" or "{documentation}" names a folder
// below the user's or the machine's standard folders:
//
//   {userpatches}, {user_appdata}       the user's Application Support folder
//   {common_appdata}, {patches}         the machine's Application Support folder
//   {mydocuments}, {commondocuments}    the user's Documents folder
//   {documentation}                     "/Library/Documentation/Morvex Music/Talvo ZN"
//
// These lower-case placeholders belong to the repository; the framework's
// upper-case keys ("{COMMON_APPDATA}", Morvex::IO::Path) are another
// mechanism and are left alone here. Expanded paths are macOS paths; the
// file layer resolves them below the file-system root.
#include <string>

// Replaces the first placeholder found, looked for in the order above (not in
// the order of the text), at its first occurrence; one placeholder per call.
// A path without a placeholder comes back unchanged. Empty (with a logged
// reason) when the folder the placeholder stands for cannot be found: callers
// treat an empty path as nothing to open.
std::string expandSpecialFolders(const std::string& path);
