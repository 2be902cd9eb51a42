#pragma once
// A file opened through the C library's buffered streams. Paths may begin
// with a special-folder key; every absolute path resolves below the
// file-system root.
#include <cstddef>
#include <cstdio>

namespace Morvex::IO {

class File {
public:
    enum Mode : int {
        kModeRead = 1,   // "rb"
        kModeWrite = 2,  // "wb": created or emptied
        kModeAppend = 3, // "ab"
        kModeCreate = 4, // "wbx": a new file, never one (or a link) already there
    };

    File() = default;
    File(const char* path, Mode mode);
    virtual ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Closes any open stream, then opens path in mode. False for a path that
    // cannot be converted, a mode outside kModeRead..kModeCreate, or a failed open.
    [[nodiscard]] bool Open(const char* path, Mode mode);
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

private:
    // Closes any open stream without asking how it went: a writer that needs
    // the answer calls Close itself first.
    void CloseUnasked();

    std::FILE* mStream = nullptr;
    bool mOpen = false;
};

} // namespace Morvex::IO
