/* Loaded into the compilers of a build (scripts/build.sh): asks the system
 * to back each large anonymous mapping with huge pages. gcc takes its heap
 * in mappings of its own rather than through malloc (whose heap
 * GLIBC_TUNABLES covers), and each small page's first touch is a fault that
 * a virtual machine makes costly: a third of a test source's compile was
 * the system's. The system lends huge pages on request only in its
 * "madvise" mode; elsewhere the request changes nothing. Nothing of what is
 * compiled changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/types.h>

typedef void *(*MapFunction)(void *, size_t, int, int, int, off_t);

/* Mappings smaller than this are left as they are: a huge page is 2 MB. */
enum { kLargeMapping = 1 << 20 };

/* The system's function of that name, looked up once. */
static MapFunction Real(MapFunction *slot, const char *name)
{
    MapFunction found = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!found) {
        found = (MapFunction)dlsym(RTLD_NEXT, name);
        __atomic_store_n(slot, found, __ATOMIC_RELEASE);
    }
    return found;
}

static void *MapAndAdvise(MapFunction real, void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    if (!real)
        return MAP_FAILED;
    void *mapped = real(addr, length, prot, flags, fd, offset);
    if (mapped != MAP_FAILED && (flags & MAP_ANONYMOUS) && length >= kLargeMapping)
        (void)madvise(mapped, length, MADV_HUGEPAGE);
    return mapped;
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    static MapFunction real;
    return MapAndAdvise(Real(&real, "mmap"), addr, length, prot, flags, fd, offset);
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    static MapFunction real;
    return MapAndAdvise(Real(&real, "mmap64"), addr, length, prot, flags, fd, offset);
}
