#pragma once
// Test support: stops a writer after each of its stores to one page of
// memory and runs an observer there, for forcing a reader between two stores
// of code that has no other seam. The page is write-protected; a store to it
// faults, the page is opened and the store alone is stepped with the
// processor's trap flag, then the observer runs and the page is closed again
// (x86-64 Linux; the writer and the observer run on the calling thread, the
// observer inside a signal handler: it must not allocate, lock or log).
// Loads from the page are not trapped; a locked read-modify-write is taken
// as a store. One trap at a time in the process.
#include <functional>

namespace drivercommon::test {

// Runs `writer` with the page at `page` (page-aligned) write-protected and
// calls `afterStore` after every store it makes there.
void TrapStores(void* page, const std::function<void()>& writer, const std::function<void()>& afterStore);

// The start of the page holding `address`.
void* PageOf(const void* address);

} // namespace drivercommon::test
