/*
 * Links each thread's pools into a stack: init pushes a pool, and its deletion pops it and gives
 * up one reference for each entry collected.
 */
#include "platform/cocoa/NSAutoreleasePool.h"

#include "platform/system/Log.h"

#include <syslog.h>

namespace {
thread_local NSAutoreleasePool* tInnermost = nullptr;
}

NSAutoreleasePool* NSAutoreleasePool::init()
{
    mOuter = tInnermost;
    tInnermost = this;
    return this;
}

void NSAutoreleasePool::release()
{
    delete this;
}

NSAutoreleasePool::~NSAutoreleasePool()
{
    // Stepping down comes first, so an object autoreleased while the others are released goes to
    // the outer pool, not into the vector being walked.
    if (tInnermost == this)
        tInnermost = mOuter;
    for (NSObject* object : mObjects)
        object->release();
}

void NSAutoreleasePool::addObject(NSObject* object)
{
    if (!object)
        return;
    if (!tInnermost) {
        platform::log::Write(platform::log::Channel::Console, LOG_WARNING,
                             "an object was autoreleased with no pool in place");
        object->release();
        return;
    }
    tInnermost->mObjects.push_back(object);
}

NSObject* NSObject::autorelease()
{
    NSAutoreleasePool::addObject(this);
    return this;
}
