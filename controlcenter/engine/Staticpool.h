#pragma once
// An append-only pool of zero-terminated texts in one buffer allocated once.
// Texts are never moved or removed, so their addresses stay valid while the
// pool lives.
#include <cstdint>

namespace Morvex::Utils {

class Staticpool {
public:
    explicit Staticpool(unsigned long capacity);
    virtual ~Staticpool();
    Staticpool(const Staticpool&) = delete;
    Staticpool& operator=(const Staticpool&) = delete;

    // The address of a copy of text, or null when text and its terminator do
    // not fit into what is left (nothing is used then).
    const char* Add(const char* text);

    uint32_t GetCapacity() const { return mCapacity; }
    uint32_t GetUsed() const { return mUsed; }

private:
    uint32_t mCapacity;
    uint32_t mUsed = 0;
    char* mBuffer;
};

} // namespace Morvex::Utils
