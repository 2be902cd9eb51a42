#pragma once
// What a list line becomes before it is removed, and whether it may be.
#include <string>
#include <vector>

// A line that starts with "~" names a place in the home folder: it becomes
// HOME, "/" and the text after the "~". False (line unchanged, reason set)
// when HOME is unset, when "~" stands elsewhere in the line, or when the
// result does not fit the line buffer. Lines without "~" stay as they are.
[[nodiscard]] bool ExpandHome(std::string& line, const char*& reason);

// The bytes a listed path may not hold: below 32, and 127.
inline bool IsControlCharacter(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A line or path as a log shows it: control characters as "\xNN", so a NUL
// does not cut it short and no character acts on the log (a line end
// writes no line of its own).
std::string ShownPath(const std::string& path);

// A path's components, without empty and "." ones; false on "..".
[[nodiscard]] bool PathComponents(const std::string& path, std::vector<std::string>& names);

// Whether `folder` is `path` or a folder that holds it, each name compared
// as the volume that holds it compares names (VolumeNames.h; ignoring case
// where the volume cannot say).
bool PathHolds(const std::string& folder, const std::string& path);

// Judges a list line (after the "~" rule). Null when it may be removed, with
// `path` set to the path judged, which is what is shown and removed: its
// components joined by single "/", without trailing "/" and "/." (so a last
// component that is a link is removed as the link the check judged).
// Otherwise why not, `path` emptied.
//
// The rule: the removal runs as the administrator and takes a whole folder,
// so a line is removed only when the check, as the user, saw everything it
// names and found nothing the system or the user cannot lose. Refused:
// - lines that are not a plain absolute path: empty, holding a control
//   character (a NUL would cut the path short), relative, with a ".."
//   component;
// - the root, a top-level folder, or a folder that holds one: by name (one
//   name or none), and by identity (device and inode), whatever the way to
//   it: the root, every top-level folder (a top-level link followed), and
//   every folder above where a top-level link leads, so the data volume's
//   "/System/Volumes/Data/Library" and "/System/Volumes/Data", or a second
//   mount of "/Library", are refused as "/Library" is;
// - the home folder or a folder that holds it: by name, compared as the
//   volumes compare names (case and composition), and by identity: the
//   folders of HOME's path and every folder above the home folder up to
//   the file root, found through ".." from it;
// - any line while the home folder is not known (HOME unset, relative or
//   with "..") or the top-level folders cannot all be looked at;
// - a line whose way the check cannot look at: a folder on it that is a
//   symbolic link, or that the user cannot open (walked on the file system,
//   as the user: only a folder that is not there, or a file in its place,
//   counts as nothing to pass), or whose last name the user cannot look at
//   (any failure but "not there": a folder the user may list but not pass
//   through hides what the name is);
// - a plain file named with a trailing "/" (a folder).
// Not seen: a folder that holds a second mount of the home folder or of a
// top-level folder somewhere below it (no mount table is read).
[[nodiscard]] const char* RemovalRefusal(const std::string& line, std::string& path);
