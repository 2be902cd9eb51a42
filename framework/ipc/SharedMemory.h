#pragma once
// A named, system-wide memory segment of fixed size that also tells whether
// the calling process is its first (owning) instance. An exclusive lock on a
// lock file decides the first instance; the System V segment is keyed from
// that file's identity; a segment at the key is used only when the lock
// file's user made it (every user sees the keys there are). A system-wide
// name is shared by every user's processes; its lock file may belong to
// another user.
#include "framework/ipc/IpcNames.h"
#include "framework/text/FixedString.h"

#include <cstddef>

namespace Morvex::Threading::IPC {

class SharedMemory {
public:
    SharedMemory(const char* name, size_t size, Scope scope = Scope::User);
    virtual ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // True unless another instance owns the name. May be true with nothing
    // attached: check GetMemory before writing.
    bool IsFirstInstance() const { return !mNotFirst; }
    void* GetMemory() const { return mMemory; }
    bool IsOpen() const { return mMemory != nullptr; }
    // Bytes of the attached segment (its creator's size, which may be more
    // than this object asked for); 0 when nothing is attached.
    size_t GetSize() const { return mSize; }
    const char* GetLockFilePath() const { return mLockFilePath; }
    // How many attachments the segment has now (each object's of every
    // process; a process that ended has none); -1 when nothing is attached.
    [[nodiscard]] int Attachments() const;

    static constexpr size_t kPathSize = 512;

private:
    [[nodiscard]] int OpenLockFile();

    Char::FixedString<255> mName;
    Scope mScope;
    bool mNotFirst = false;
    void* mMemory = nullptr;
    char mLockFilePath[kPathSize] = {};
    int mSegmentId = -1;
    int mLockFileDescriptor = -1;
    size_t mSize = 0;
};

} // namespace Morvex::Threading::IPC
