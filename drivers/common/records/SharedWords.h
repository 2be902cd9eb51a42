#pragma once
// Words of records that the kernel driver and its clients share. The records
// are packed at 4-byte alignment, so a 64-bit field may start at any multiple
// of 4. These wrappers keep every access to such a field whole: a reader never
// sees half of an old value and half of a new one.
//
// SharedU64: a naturally aligned field is read and written with one atomic
// access. A field at an address of the form 8n + 4 is read and written with a
// single 8-byte move as long as it lies within one cache line (the processor
// performs such a move indivisibly); a field that straddles a cache line is
// written with one locked exchange and read with one locked compare-exchange,
// the only indivisible read across two lines. That read writes the value back
// unchanged, so the blocks these fields live in are always mapped writable.
// (Reading the halves until two successive reads agree is not enough: a
// reader held up between its halves while the writer writes twice can read
// the same torn pair twice.)
//
// SharedU32: a 4-byte aligned word accessed atomically (several writers may
// increment or decrement it).
//
// Both stay trivially copyable, so whole records can be copied and cleared
// with memcpy and memset; copying a single field goes through load() and
// store() (assigning a value).
#include <cstdint>
#include <type_traits>

#if !defined(__x86_64__)
#error "shared records are laid out for x86-64"
#endif

class SharedU64 {
public:
    uint64_t load() const
    {
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer builds: atomics it can see (the placements stay as above on x86-64).
        return __atomic_load_n(word(), __ATOMIC_ACQUIRE);
#endif
        if ((address() & 7) == 0)
            return __atomic_load_n(word(), __ATOMIC_ACQUIRE);
        if (withinCacheLine()) {
            uint64_t value;
            asm volatile("movq %1, %0" : "=r"(value) : "m"(bytes()) : "memory");
            return value;
        }
        return loadStraddling();
    }

    void store(uint64_t value)
    {
#if defined(__SANITIZE_THREAD__)
        __atomic_store_n(word(), value, __ATOMIC_RELEASE);
        return;
#endif
        if ((address() & 7) == 0)
            __atomic_store_n(word(), value, __ATOMIC_RELEASE);
        else if (withinCacheLine())
            asm volatile("movq %1, %0" : "=m"(bytes()) : "r"(value) : "memory");
        else
            asm volatile("xchgq %0, %1" : "+r"(value), "+m"(bytes()) : : "memory"); // implicitly locked
    }

    // True when the field read as 0, from its two halves read one after the
    // other (low, then high): no locked access even across two cache lines.
    // Exact only for fields whose writers never change one nonzero value
    // straight into another but store 0 first (the kernel's exclusive
    // owners): a 0 answer then means the field held 0 at some moment between
    // the two loads. Elsewhere a change between two nonzero values can read
    // as 0 (0x1'00000000 to 0x5: the old low half and the new high half are
    // both 0). A nonzero answer means the field was nonzero at one of the
    // loads; its value needs load(). Test: SharedRecords
    // TheZeroTestIsExactWhereChangesPassThroughZero.
    bool readsZero() const
    {
        return __atomic_load_n(&mWords[0], __ATOMIC_ACQUIRE) == 0 && __atomic_load_n(&mWords[1], __ATOMIC_ACQUIRE) == 0;
    }

    operator uint64_t() const { return load(); }
    SharedU64& operator=(uint64_t value)
    {
        store(value);
        return *this;
    }
    // Stores `desired` if the field still holds `expected`, in one locked
    // access wherever the field lies; answers whether it did.
    bool compareExchange(uint64_t expected, uint64_t desired)
    {
#if !defined(__SANITIZE_THREAD__)
        if ((address() & 7) != 0) {
            bool swapped;
            asm volatile("lock cmpxchgq %3, %1"
                         : "+a"(expected), "+m"(bytes()), "=@ccz"(swapped)
                         : "r"(desired)
                         : "memory");
            return swapped;
        }
#endif
        return __atomic_compare_exchange_n(word(), &expected, desired, false,
                                           __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
    // Read-modify-write for fields with a single writer.
    SharedU64& operator+=(uint64_t value)
    {
        store(load() + value);
        return *this;
    }

private:
    // A value across two cache lines: a locked compare-exchange against 0
    // leaves the current value in rax (storing 0 over 0 when it is 0).
    uint64_t loadStraddling() const
    {
        uint64_t value = 0;
        const uint64_t unchanged = 0;
        asm volatile("lock cmpxchgq %2, %1" : "+a"(value), "+m"(bytes()) : "r"(unchanged) : "memory", "cc");
        return value;
    }
    uintptr_t address() const { return reinterpret_cast<uintptr_t>(mWords); }
    // The field as one 64-bit word, for the accesses made where it is
    // naturally aligned (and for ThreadSanitizer's view of it). Cast through
    // void so that the compiler takes the access for the 8-byte one it is,
    // not for a call into a library's locked fallback.
    uint64_t* word() const { return static_cast<uint64_t*>(static_cast<void*>(const_cast<uint32_t*>(mWords))); }
    bool withinCacheLine() const { return (address() & 63) <= 56; }
    char (&bytes() const)[8] { return *reinterpret_cast<char(*)[8]>(const_cast<uint32_t*>(mWords)); }

    uint32_t mWords[2]; // little-endian: low word first
};
static_assert(sizeof(SharedU64) == 8 && alignof(SharedU64) == 4);
static_assert(std::is_trivially_copyable_v<SharedU64>);

class SharedU32 {
public:
    uint32_t load() const { return __atomic_load_n(&mValue, __ATOMIC_ACQUIRE); }
    void store(uint32_t value) { __atomic_store_n(&mValue, value, __ATOMIC_RELEASE); }
    uint32_t increment() { return __atomic_add_fetch(&mValue, 1u, __ATOMIC_ACQ_REL); }
    uint32_t decrement() { return __atomic_sub_fetch(&mValue, 1u, __ATOMIC_ACQ_REL); }
    bool compareExchange(uint32_t expected, uint32_t desired)
    {
        return __atomic_compare_exchange_n(&mValue, &expected, desired, false, __ATOMIC_ACQ_REL,
                                           __ATOMIC_ACQUIRE);
    }

    operator uint32_t() const { return load(); }
    SharedU32& operator=(uint32_t value)
    {
        store(value);
        return *this;
    }

private:
    uint32_t mValue;
};
static_assert(sizeof(SharedU32) == 4 && alignof(SharedU32) == 4);
static_assert(std::is_trivially_copyable_v<SharedU32>);
