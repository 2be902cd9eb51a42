#pragma once
// A zero-filled, page-aligned block for one shared record, as the kernel
// driver's shared memory is, for tests of the records and their users.
#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace drivercommon::test {

template <class Record>
class SharedBlock {
public:
    SharedBlock()
    {
        void* memory = mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        mRecord = static_cast<Record*>(memory);
    }
    ~SharedBlock() { munmap(mRecord, sizeof(Record)); }
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    Record* get() const { return mRecord; }
    Record* operator->() const { return mRecord; }
    Record& operator*() const { return *mRecord; }

private:
    Record* mRecord = nullptr;
};

} // namespace drivercommon::test
