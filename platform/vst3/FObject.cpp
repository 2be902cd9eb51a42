/*
 * Counts references atomically and deletes the object when the last one is released.
 */
#include "platform/vst3/FObject.h"

namespace Steinberg {

tresult FObject::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (answerInterface<FUnknown>(iid, this, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

uint32 FObject::addRef()
{
    return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint32 FObject::release()
{
    // fetch_sub returns the old count, so 1 means none left; acquire-release ordering makes other
    // threads' earlier writes visible before the delete.
    const uint32 left = mRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

} // namespace Steinberg
