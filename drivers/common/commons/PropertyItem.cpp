/*
 * Reads and writes a property item's value behind a type check, and lets a write through to the
 * host only when the value really differs.
 */
#include "drivers/common/commons/PropertyItem.h"

#include "platform/system/Log.h"

#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

uint32_t PropertyItem::getUInt32() const
{
    if (mType != kPropTypeUInt32) {
        platform::log::Writef(platform::log::Channel::Console, LOG_INFO, "PropertyItem::getUInt32 invalid type %d\n",
                              int(mType));
        return 0;
    }
    return mValue;
}

bool PropertyItem::set(uint32_t value, bool notify)
{
    if (mType != kPropTypeUInt32) {
        platform::log::Writef(platform::log::Channel::Console, LOG_INFO, "PropertyItem::set(UInt32 v) invalid type %d\n",
                              int(mType));
        return false;
    }
    if (value == mValue)
        return false;
    // Stored before the host is called, so a callback that reads the item back gets the new value.
    mValue = value;
    if (notify && mHost)
        mHost->onPropertyChanged(this);
    return true;
}

TALVO_DRIVER_END
