#pragma once
// Test support: a caller's buffer whose last byte lies right before a page
// that can be neither read nor written, so code that reads or writes one
// byte past the buffer faults at once (a heap buffer would only be caught by
// a sanitizer, and not a read the sanitizer does not instrument, such as a
// copy inside the C library). The bytes of the buffer start as a pattern,
// so a test also sees what was written inside it.
//
// FaultNote names what a test is doing: when the process faults meanwhile,
// that text goes to standard error before the fault is handled as it would
// have been (the sanitizer's report, or the default end).
#include <cstddef>
#include <cstdint>

namespace platform::test {

class GuardedBuffer {
public:
    // Room for buffers of up to `capacity` bytes.
    explicit GuardedBuffer(size_t capacity = 4096);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // A buffer of `size` bytes (at most the capacity) that ends at the
    // guard page, each byte `fill`. A size of 0 gives the guard's own
    // address: not null, and nothing may be touched there.
    uint8_t* Place(size_t size, uint8_t fill = kFill);
    uint8_t* Data() const { return mData; }
    size_t Size() const { return mSize; }
    // Whether every byte of the buffer from `from` on still holds the fill.
    bool Untouched(size_t from = 0) const;

    static constexpr uint8_t kFill = 0xA5;

private:
    uint8_t* mRegion = nullptr;
    size_t mRegionBytes = 0;
    size_t mCapacity = 0;
    uint8_t* mGuard = nullptr;
    uint8_t* mData = nullptr;
    size_t mSize = 0;
    uint8_t mFill = kFill;
};

class FaultNote {
public:
    FaultNote();
    ~FaultNote();
    FaultNote(const FaultNote&) = delete;
    FaultNote& operator=(const FaultNote&) = delete;
    // The text written on a fault (cut to 255 characters).
    void Set(const char* text);
};

} // namespace platform::test
