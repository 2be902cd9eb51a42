#pragma once
// A mapping of named shared memory that another process created. The
// descriptor is closed as soon as the memory is mapped; a mapping is only
// made when the object is at least as large as asked, so no access through
// it can fault.
#include <cstddef>

class SharedMemoryMapping {
public:
    SharedMemoryMapping() = default;
    ~SharedMemoryMapping() { Unmap(); }
    SharedMemoryMapping(const SharedMemoryMapping&) = delete;
    SharedMemoryMapping& operator=(const SharedMemoryMapping&) = delete;

    // Opens `name` read-write and maps `bytes` of it. False (logged) when it
    // does not exist, is smaller, or cannot be mapped.
    [[nodiscard]] bool Map(const char* name, size_t bytes);
    void Unmap();

    void* Memory() const { return mMemory; }
    size_t Size() const { return mSize; }
    bool IsMapped() const { return mMemory != nullptr; }

private:
    void* mMemory = nullptr;
    size_t mSize = 0;
};
