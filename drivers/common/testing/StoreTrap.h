#pragma once
// Test support: stops code after each of its stores to one page of memory
// (or after each of its accesses to some pages) and runs an observer there,
// for forcing a reader between two stores of code that has no other seam, or
// a writer between two accesses. The pages are protected; an access to them
// faults, they are opened and the access alone is stepped with the
// processor's trap flag, then the observer runs and they are closed again
// (x86-64 Linux; the code and the observer run on the calling thread, the
// observer inside a signal handler: it must not allocate, lock or log; no
// other thread may touch the pages meanwhile). TrapStores takes no loads; a
// locked read-modify-write is taken as a store. One trap at a time in the
// process.
#include <cstddef>
#include <functional>

namespace drivercommon::test {

// Runs `writer` with the page at `page` (page-aligned) write-protected and
// calls `afterStore` after every store it makes there.
void TrapStores(void* page, const std::function<void()>& writer, const std::function<void()>& afterStore);

// The same for every access, loads too: runs `code` with the `pages` pages
// from `first` (page-aligned) closed and calls `afterAccess` after each load
// or store it makes there, with the pages open (so the observer may read and
// write them, and any memory besides). For putting a writer between any two
// accesses of a reader, such as another client laying a ring out again.
void TrapAccesses(void* first, size_t pages, const std::function<void()>& code,
                  const std::function<void()>& afterAccess);

// The start of the page holding `address`.
void* PageOf(const void* address);

} // namespace drivercommon::test
