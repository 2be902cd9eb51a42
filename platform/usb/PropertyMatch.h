#pragma once
// Family matching of USB nubs: every numeric key a matching table names must
// equal the nub's property of that name.
#include "platform/iokit/kernel/IOService.h"

#include <initializer_list>

namespace platform::usb {

inline bool NumbersMatch(const IORegistryEntry* nub, OSDictionary* table, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        auto* want = OSDynamicCast(OSNumber, table->getObject(key));
        auto* have = OSDynamicCast(OSNumber, nub->getProperty(key));
        if (want && (!have || want->unsigned32BitValue() != have->unsigned32BitValue()))
            return false;
    }
    return true;
}

} // namespace platform::usb
