/*
 * Defines functions with the names of blocking pthread and semaphore calls; each adds one to the
 * calling thread's count, then passes its arguments to the C library's function and returns that
 * result. The library's function is looked up on the first call and kept in a local static. In an
 * address-sanitizer build a hook counts heap allocations per thread as well. Nothing here resets a
 * count, so a stretch of code is measured by the difference of two readings.
 */
#include "platform/system/testing/RealTimeProbe.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <cstdlib>

namespace test {

size_t& ThreadBlockingCalls()
{
    // One count per thread, so the increment needs no atomic and other threads' calls do not show.
    static thread_local size_t count = 0;
    return count;
}

size_t& ThreadHeapAllocations()
{
    static thread_local size_t count = 0;
    return count;
}

} // namespace test

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime calls these for every heap allocation and
// release of the program (malloc, calloc, realloc, operator new...).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                          void (*free_hook)(const volatile void*));

namespace {

void CountHeapAllocation(const volatile void*, size_t) { ++test::ThreadHeapAllocations(); }
void IgnoreRelease(const volatile void*) {}

// Initialised for its side effect: the hooks go in during static initialisation, and allocations
// made before that are not counted.
const int gHeapHooks = __sanitizer_install_malloc_and_free_hooks(CountHeapAllocation, IgnoreRelease);

} // namespace
#endif

namespace {

void CountBlockingCall() { ++test::ThreadBlockingCalls(); }

// The C library's own function behind a wrapped name, found once.
template <class Function>
Function Next(const char* name)
{
    // RTLD_NEXT searches the objects after this one, which skips the wrapper; finding the wrapper
    // again would recurse without end.
    void* next = dlsym(RTLD_NEXT, name);
    if (!next)
        abort();
    return reinterpret_cast<Function>(next);
}

} // namespace

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static const auto next = Next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    // Counted before the call and whether or not it has to wait, so taking a free lock counts too.
    CountBlockingCall();
    return next(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
    static const auto next = Next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    CountBlockingCall();
    return next(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
    static const auto next = Next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    CountBlockingCall();
    return next(lock);
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    static const auto next = Next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
    CountBlockingCall();
    return next(condition, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until)
{
    static const auto next =
        Next<int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*)>("pthread_cond_timedwait");
    CountBlockingCall();
    return next(condition, mutex, until);
}

int sem_wait(sem_t* semaphore)
{
    static const auto next = Next<int (*)(sem_t*)>("sem_wait");
    CountBlockingCall();
    return next(semaphore);
}

int sem_timedwait(sem_t* semaphore, const struct timespec* until)
{
    static const auto next = Next<int (*)(sem_t*, const struct timespec*)>("sem_timedwait");
    CountBlockingCall();
    return next(semaphore, until);
}

} // extern "C"
