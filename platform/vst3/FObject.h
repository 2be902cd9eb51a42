#pragma once
// The kit's reference-counted object: an atomic count from 1, the last
// release deletes. Classes with several interfaces answer each of them in
// their queryInterface through answerInterface.
#include "platform/vst3/FUnknown.h"

#include <atomic>

namespace Steinberg {

class FObject : public FUnknown {
public:
    FObject() = default;
    virtual ~FObject() = default;
    FObject(const FObject&) = delete;
    FObject& operator=(const FObject&) = delete;

    [[nodiscard]] tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    uint32 referenceCount() const { return mRefCount.load(std::memory_order_acquire); }

private:
    std::atomic<uint32> mRefCount{1};
};

// When iid is Face's, hands out face with a reference and answers true.
template <typename Face>
[[nodiscard]] bool answerInterface(const TUID iid, Face* face, void** obj)
{
    if (!iidEqual(iid, Face::iid))
        return false;
    face->addRef();
    *obj = face;
    return true;
}

} // namespace Steinberg
