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
#include <vector>

namespace platform::test {

class GuardedBuffer {
public:
    // Room for buffers of up to `capacity` bytes.
    explicit GuardedBuffer(size_t capacity = 4096);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // A buffer of `size` bytes (at most the capacity) that ends at the
    // guard page: its first bytes those of `head` (as many as fit), the
    // rest `fill`. A size of 0 gives the guard's own address: not null, and
    // nothing may be touched there.
    uint8_t* Place(size_t size, const void* head = nullptr, size_t headBytes = 0, uint8_t fill = kFill);
    uint8_t* Data() const { return mData; }
    size_t Size() const { return mSize; }
    std::vector<uint8_t> Bytes() const { return {mData, mData + mSize}; }
    // Whether the buffer still holds what it was placed with.
    bool Unchanged() const;

    static constexpr uint8_t kFill = 0xA5;

private:
    uint8_t* mRegion = nullptr;
    size_t mRegionBytes = 0;
    size_t mCapacity = 0;
    uint8_t* mGuard = nullptr;
    uint8_t* mData = nullptr;
    size_t mSize = 0;
    std::vector<uint8_t> mPlaced;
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
