/*
 * Counts an object's holders with sequentially consistent atomics, writes each new count to the
 * system log, and gives derived classes neutral defaults to override.
 */
#include "drivers/tools/QvObject.h"

#include "platform/system/Log.h"

#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

using platform::log::Channel;

int QvObject::compare(const QvObject&) const { return 0; }

void QvObject::onCommand(int, int) {}

QvObject::~QvObject() = default;

bool QvObject::isEqual(const QvObject&) const { return true; }

int QvObject::incReferences()
{
    int count = atomicInc(&mRefCount);
    platform::log::Writef(Channel::System, LOG_WARNING, "incReferences returns %d for %p\n", count,
                          static_cast<void*>(this));
    return count;
}

int QvObject::decReferences()
{
    int count = atomicDec(&mRefCount);
    platform::log::Writef(Channel::System, LOG_WARNING, "decReferences returns %d for %p\n", count,
                          static_cast<void*>(this));
    // The test uses the local count: when several threads release at once, just the one whose own
    // decrement gave 0 deletes. The object may be gone afterwards, so the return reads the local
    // as well.
    if (count == 0)
        delete this;
    return count;
}

int QvObject::getReferences() const
{
    return __atomic_load_n(const_cast<int*>(&mRefCount), __ATOMIC_SEQ_CST);
}

int QvObject::atomicInc(int volatile* value)
{
    return __atomic_add_fetch(const_cast<int*>(value), 1, __ATOMIC_SEQ_CST);
}

int QvObject::atomicDec(int volatile* value)
{
    return __atomic_sub_fetch(const_cast<int*>(value), 1, __ATOMIC_SEQ_CST);
}

TALVO_DRIVER_END
