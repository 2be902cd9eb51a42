#pragma once
// The small file wrapper the repository reads through: one stdio stream on a
// macOS path. Opening for writing creates the missing folders first; no
// file of the user's is written that way (see FileSave.h for how they are).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

class CFile {
public:
    enum { kRead = 0, kWrite = 1 };                        // open modes; any value but 0 writes
    enum { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 }; // seek origins
    // The folder part of a path written has room for this many characters;
    // a longer path is not opened for writing.
    static constexpr size_t kMaxFolderPath = 1023;

    CFile() = default;
    // Opened or not, as isOpen tells.
    CFile(const char* path, int mode) { (void)Open(path, mode); }
    virtual ~CFile() { Close(); }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // 0 on success, -1 on failure.
    [[nodiscard]] virtual int Open(const char* path, int mode);
    virtual void Close();
    // Size in bytes, the position unchanged; 0 when closed.
    virtual unsigned long GetSize();
    [[nodiscard]] virtual unsigned long Read(void* buffer, unsigned long count);
    [[nodiscard]] virtual unsigned long Write(const void* buffer, unsigned long count);
    [[nodiscard]] virtual bool Seek(int origin, long offset);
    virtual bool GetEOF();
    virtual bool isOpen() const { return mOpen; }

    // The file can be opened for reading.
    static bool exists(const char* path);
    // The process may write the file, and the file has a write permission.
    static bool isWritable(const char* path);

    // Reads a whole file of 1 to maxSize bytes; false (image empty) when it
    // cannot be read, is empty or is larger.
    [[nodiscard]] static bool ReadWhole(const char* path, std::vector<uint8_t>& image, size_t maxSize);
    // Writes one of the plug-in's own stores (a device bank's cache) whole or
    // not at all, as CFileSave does, making its folders when missing.
    [[nodiscard]] static bool ReplaceWhole(const char* path, const uint8_t* bytes, size_t size);

private:
    FILE* mStream = nullptr;
    bool mOpen = false;
};
