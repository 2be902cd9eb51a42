/*
 * Maps existing named shared memory for reading and writing, and remembers address and size so
 * that it can be unmapped again. A failed Map leaves the object unmapped, as any previous mapping
 * is dropped first.
 */
#include "plugin/midilink/SharedMemoryMapping.h"

#include "platform/system/SharedMemory.h"
#include "plugin/util/DebugLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

bool SharedMemoryMapping::Map(const char* name, size_t bytes)
{
    Unmap();
    int fd = platform::ipc::ShmOpen(name, O_RDWR, 0644);
    if (fd < 0)
        return false;
    struct stat st {};
    // The sign is checked before the cast, since a negative size would turn into a huge one and
    // pass.
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || size_t(st.st_size) < bytes) {
        ::close(fd);
        return debug("shared memory %s holds %lld bytes, %zu expected", name, static_cast<long long>(st.st_size),
                     bytes);
    }
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED)
        return debug("cannot map shared memory %s: %s", name, std::strerror(errno));
    mMemory = memory;
    mSize = bytes;
    return true;
}

void SharedMemoryMapping::Unmap()
{
    if (mMemory)
        ::munmap(mMemory, mSize);
    // Cleared so that a further Unmap, such as the destructor's, does nothing.
    mMemory = nullptr;
    mSize = 0;
}
