/*
 * Stores the descriptions of stems, effect types and the group; a null text is kept as an empty
 * string, because constructing a std::string from a null pointer is undefined.
 */
#include "platform/rtas/EffectGroup.h"

CAOSInfo::CAOSInfo(int32_t kind, int32_t firstChannel, const char* name, int32_t flag)
    : mKind(kind), mFirstChannel(firstChannel), mName(name ? name : ""), mFlag(flag)
{
}

CEffectType::CEffectType(OSType typeID, OSType productID, int32_t category)
    : mTypeID(typeID), mProductID(productID), mCategory(category)
{
}

void CEffectGroup::DefineManufacturerNamesAndID(const char* names, OSType id)
{
    mManufacturer = names ? names : "";
    mManufacturerID = id;
}

void CEffectGroup::DefinePlugInNamesAndVersion(const char* names, int32_t version)
{
    mPlugInName = names ? names : "";
    mVersion = version;
}
