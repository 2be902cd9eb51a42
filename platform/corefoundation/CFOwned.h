#pragma once
// Holds one reference to a Core Foundation object and releases it at the end
// of the scope.
#include "platform/corefoundation/CFBase.h"

#include <utility>

namespace platform::cf {

template <class Ref = CFTypeRef>
class Owned {
public:
    Owned() = default;
    explicit Owned(Ref ref) : mRef(ref) {}
    ~Owned()
    {
        if (mRef)
            CFRelease(mRef);
    }
    Owned(Owned&& other) noexcept : mRef(std::exchange(other.mRef, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept
    {
        std::swap(mRef, other.mRef);
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    Ref get() const { return mRef; }
    explicit operator bool() const { return mRef != nullptr; }
    // Gives the reference up to the caller.
    Ref release() { return std::exchange(mRef, nullptr); }

private:
    Ref mRef = nullptr;
};

} // namespace platform::cf
