/*
 * Keeps a list of class records with their creator functions and makes objects from it by class
 * ID. registerClass fills the list, the host reads it by index through the info methods, and
 * createInstance searches it, runs the creator and hands out the interface asked for. Reference
 * counting and the FUnknown answer come from FObject.
 */
#include "platform/vst3/CPluginFactory.h"

#include <cstring>

namespace Steinberg {

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : mInfo(info) {}

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateFunction create, void* context)
{
    if (!info || !create)
        return false;
    // The record is copied, so the caller's may go away; the context is kept as a bare pointer and
    // must stay valid for as long as objects are made.
    mClasses.push_back({*info, create, context});
    return true;
}

tresult CPluginFactory::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    // Each interface is handed out as a pointer of its own type, since the base classes lie at
    // different addresses in the object.
    if (answerInterface<IPluginFactory2>(iid, this, obj) ||
        answerInterface<IPluginFactory>(iid, static_cast<IPluginFactory*>(this), obj))
        return kResultOk;
    return FObject::queryInterface(iid, obj);
}

tresult CPluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    *info = mInfo;
    return kResultOk;
}

int32 CPluginFactory::countClasses()
{
    return static_cast<int32>(mClasses.size());
}

tresult CPluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    if (!info || index < 0 || index >= countClasses())
        return kInvalidArgument;
    const PClassInfo2& full = mClasses[size_t(index)].info;
    // Copies the fields the older record shares with the newer one; the ID is raw bytes, so its
    // full size is copied.
    std::memcpy(info->cid, full.cid, sizeof info->cid);
    info->cardinality = full.cardinality;
    std::memcpy(info->category, full.category, sizeof info->category);
    std::memcpy(info->name, full.name, sizeof info->name);
    return kResultOk;
}

tresult CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    if (!info || index < 0 || index >= countClasses())
        return kInvalidArgument;
    *info = mClasses[size_t(index)].info;
    return kResultOk;
}

tresult CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid)
        return kInvalidArgument;
    // The first entry with the ID decides, so a class registered again under the same ID is never
    // reached.
    for (const Entry& entry : mClasses) {
        if (!iidEqual(entry.info.cid, cid))
            continue;
        FUnknown* made = entry.create(entry.context);
        if (!made)
            return kOutOfMemory;
        const tresult result = made->queryInterface(iid, obj);
        // Gives back the creator's reference. After a successful query the caller's reference
        // keeps the object; after a failed one this release lets it go.
        made->release();
        if (result != kResultOk)
            *obj = nullptr;
        return result == kResultOk ? kResultOk : kNoInterface;
    }
    return kNoInterface;
}

} // namespace Steinberg
