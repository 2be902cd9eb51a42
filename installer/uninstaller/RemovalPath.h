#pragma once
// What a list line becomes before it is removed, and whether it may be.
#include <string>
#include <vector>

// A line that starts with "~" names a place in the home folder: it becomes
// HOME, "/" and the text after the "~". False (line unchanged, reason set)
// when HOME is unset, when "~" stands elsewhere in the line, or when the
// result does not fit the line buffer. Lines without "~" stay as they are.
bool ExpandHome(std::string& line, const char*& reason);

// The bytes a listed path may not hold: below 32, and 127.
inline bool IsControlCharacter(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A path's components, without empty and "." ones; false on "..".
bool PathComponents(const std::string& path, std::vector<std::string>& names);

// Whether `folder` is `path` or a folder that holds it, each name compared
// as the volume that holds it compares names (VolumeNames.h; ignoring case
// where the volume cannot say).
bool PathHolds(const std::string& folder, const std::string& path);

// Judges a list line (after the "~" rule). Null when it may be removed, with
// `path` set to the path judged, which is what is shown and removed: its
// components joined by single "/", without trailing "/" and "/." (so a last
// component that is a link is removed as the link the check judged).
// Otherwise why not, `path` emptied: empty, holding a control character (a
// NUL would cut the path short), relative, with a ".." component, the root
// or a top-level folder itself, judged while the home folder is not known
// (HOME unset, relative or with ".."), the home folder or one of the
// folders that hold it (by name, compared as the volumes compare them, or
// by being that very folder, whatever the way to it: the folders of HOME's
// path and every folder above the home folder up to the file root, found
// through ".." from it, are known by device and inode), reached through a
// folder that is a symbolic link, or through one the check cannot look at
// (walked on the file system, as the user: only a folder that is not there,
// or a file in its place, counts as nothing to pass), or a plain file named
// with a trailing "/" (a folder).
const char* RemovalRefusal(const std::string& line, std::string& path);
