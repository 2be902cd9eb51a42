#pragma once
// Slot number of a virtual operation, read from a pointer to member function
// (Itanium ABI: the pointer field holds 1 + the byte offset in the table);
// -1 for a pointer to a non-virtual function.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vst2test {

template <typename PMF>
long slotOf(PMF pmf)
{
    struct Raw {
        uintptr_t ptr;
        ptrdiff_t adj;
    };
    static_assert(sizeof(PMF) == sizeof(Raw));
    Raw raw;
    std::memcpy(&raw, &pmf, sizeof raw);
    if ((raw.ptr & 1u) == 0)
        return -1;
    return static_cast<long>((raw.ptr - 1) / sizeof(void*));
}

} // namespace vst2test
