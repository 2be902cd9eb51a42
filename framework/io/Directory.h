#pragma once
// A folder walker: keeps a current folder path (no separator at its end),
// enters and leaves folders, lists their entries and creates whole paths.
#include "framework/io/DirectoryEntry.h"
#include "framework/io/File.h"

#include <string>
#include <vector>

namespace Morvex::IO {

class Directory {
public:
    Directory() = default;
    // The path is kept as given; a special-folder key is not expanded.
    explicit Directory(std::string path) : mPath(std::move(path)) {}
    virtual ~Directory() = default;

    const std::string& GetPath() const { return mPath; }

    // Enters each '/'-separated part of relativePath in turn: "." stays,
    // ".." leaves, a part that exists is entered, a missing part is skipped.
    // True when any part succeeded; false at once when leaving fails.
    [[nodiscard]] bool Enter(const char* relativePath);
    // Drops the last component; false when the path holds no '/'.
    [[nodiscard]] bool Leave();
    // Appends the entries of the current folder that match filter (such as
    // "*.bin"; "*.*" lists everything, "." and ".." included). False when the
    // folder cannot be opened.
    [[nodiscard]] bool GetContent(std::vector<DirectoryEntry>& entries, const char* filter) const;
    // Whether name in the current folder can be examined (files and
    // folders alike); the path is joined whole.
    bool Exists(const char* name) const;
    // Removes the file name in the current folder; true when it was removed.
    [[nodiscard]] bool DeleteFile(const char* name) const;
    // A new File on name in the current folder with mode, owned by the
    // caller, whether or not it opened.
    File* GetFile(const char* name, File::Mode mode) const;

    // Creates every missing folder of path (a special-folder key is
    // expanded); true when every level exists afterwards and the path names
    // a folder (false where a plain file stands).
    [[nodiscard]] static bool Create(const char* path);

private:
    std::string mPath;
};

} // namespace Morvex::IO
