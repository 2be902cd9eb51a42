#pragma once
// A file opened through the C library's buffered streams. Paths may begin
// with a special-folder key; every absolute path resolves below the
// file-system root.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace Morvex::IO {

class File {
public:
    enum Mode : int {
        kModeRead = 1,   // "rb"
        kModeWrite = 2,  // "wb": created or emptied
        kModeAppend = 3, // "ab"
        kModeCreate = 4, // "wbx": a new file, never one (or a link) already there
        // "ab" onto a plain file of this process's user with no other name
        // (created when missing), never through a link at its name: a log
        // in a folder others may write into.
        kModeAppendOwn = 5,
    };

    File() = default;
    File(const char* path, Mode mode);
    virtual ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Closes any open stream, then opens path in mode. False for a path that
    // cannot be converted, a mode outside kModeRead..kModeAppendOwn, or a
    // failed open.
    bool Open(const char* path, Mode mode);
    bool IsOpen() const { return mOpen; }
    // Bytes read, at most n; 0 when no stream is open.
    std::size_t Read(void* buffer, std::size_t n);
    // True only when a stream is open and all n bytes were written.
    [[nodiscard]] bool Write(const void* buffer, std::size_t n);
    // True when a stream was open and closed without error.
    [[nodiscard]] bool Close();

    // Size of the file at path; 0 when it is missing, empty or unreachable.
    static std::size_t GetSize(const char* path);
    // True when path names something that can be examined (files and folders).
    static bool Exists(const char* path);
    // Replaces the file with the bytes, whole or not at all: they go into a
    // file of this write's own beside it ("<name>.<pid>.<n>.new", made
    // exclusively), are flushed, and that file is renamed over it; a
    // failure (a full disk) removes it and leaves the file as it was, so a
    // reader never finds it cut. The file replaced keeps its mode (and its
    // owner and group as far as this process may give them). Such files that
    // processes killed in the middle of a write left are removed first.
    [[nodiscard]] static bool ReplaceWhole(const char* path, const void* bytes, std::size_t n);
    // Removes the entries of `folder` that `writerOf` names as a write's own
    // files (the process id it gives; -1 for any other entry) made by a
    // process that is no longer running (or, with `mineToo`, by this one):
    // what writes killed in the middle left.
    static void RemoveLeftovers(const std::string& folder, const std::function<long(const std::string&)>& writerOf,
                                bool mineToo);

private:
    // Closes any open stream without asking how it went: a writer that needs
    // the answer calls Close itself first.
    void CloseUnasked();

    std::FILE* mStream = nullptr;
    bool mOpen = false;
};

} // namespace Morvex::IO
