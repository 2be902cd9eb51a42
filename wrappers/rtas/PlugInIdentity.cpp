/*
 * Keeps one identity record for the process and owns the heap copies of its two names. Storing
 * frees the earlier names first, so name pointers taken from the record do not outlast the next
 * store or free.
 */
#include "wrappers/rtas/PlugInIdentity.h"

#include <cstring>

namespace {

constexpr size_t kNameBytes = 255;

SPlugInIdentity gIdentity;

// The buffer starts zeroed and at most 254 characters are copied, so a longer text is cut and
// still terminated. Null gives an empty name.
char* NewName(const char* text)
{
    char* name = new char[kNameBytes]();
    if (text)
        std::strncpy(name, text, kNameBytes - 1);
    return name;
}

} // namespace

const SPlugInIdentity& PlugInIdentity() { return gIdentity; }

void StorePlugInIdentity(const char* manufacturerName, const char* productName, OSType productID,
                         int32_t outputCount, int32_t flags)
{
    FreePlugInIdentity();
    gIdentity.manufacturerName = NewName(manufacturerName);
    gIdentity.productName = NewName(productName);
    gIdentity.productID = productID;
    gIdentity.outputCount = outputCount;
    gIdentity.flags = flags;
}

void FreePlugInIdentity()
{
    delete[] gIdentity.manufacturerName;
    delete[] gIdentity.productName;
    gIdentity.manufacturerName = nullptr;
    gIdentity.productName = nullptr;
}

OSType GetPlugInIdentityCode(int32_t index)
{
    switch (index) {
    case 0:
        return kRtasManufacturerID;
    case 1:
        return gIdentity.productID;
    case 2:
        return kRtasTypeMono;
    case 3:
        return kRtasTypeMonoToStereo;
    case 4:
        return kRtasTypeStereo;
    default:
        return 0;
    }
}
