#pragma once
// What a list line becomes before it is removed, and whether it may be.
#include <string>

// A line that starts with "~" names a place in the home folder: it becomes
// HOME, "/" and the text after the "~". False (line unchanged, reason set)
// when HOME is unset, when "~" stands elsewhere in the line, or when the
// result does not fit the line buffer. Lines without "~" stay as they are.
bool ExpandHome(std::string& line, const char*& reason);

// Null when the path may be removed; otherwise why not: empty, relative, with
// a ".." component, the root or a top-level folder itself, the home folder
// or one of the folders that hold it, or reached through a folder that is a
// symbolic link (checked on the file system).
const char* RemovalRefusal(const std::string& path);
