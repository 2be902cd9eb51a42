#pragma once
// What a list line becomes before it is removed, and whether it may be.
#include <string>

// A line that starts with "~" names a place in the home folder: it becomes
// HOME, "/" and the text after the "~". False (line unchanged, reason set)
// when HOME is unset, when "~" stands elsewhere in the line, or when the
// result does not fit the line buffer. Lines without "~" stay as they are.
bool ExpandHome(std::string& line, const char*& reason);

// The bytes a listed path may not hold: below 32, and 127.
inline bool IsControlCharacter(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Judges a list line (after the "~" rule). Null when it may be removed, with
// `path` set to exactly what the removal is handed: the line without trailing
// "/" and "/." components, so a last component that is a link is removed as
// the link the check judged. Otherwise why not, `path` emptied: empty, holding
// a control character (a NUL would cut the path rm is handed), relative, with
// a ".." component, the root or a top-level folder itself, the home folder or
// one of the folders that hold it, reached through a folder that is a
// symbolic link, or through one the check cannot look at (checked on the file
// system, as the user: only a folder that is not there, or a file in its
// place, counts as nothing to pass).
const char* RemovalRefusal(const std::string& line, std::string& path);
