#pragma once
// Autorelease pools: objects autoreleased while a pool is the innermost one
// of its thread are deleted when the pool is released.
#include "platform/cocoa/NSObject.h"

#include <vector>

class NSAutoreleasePool : public NSObject {
public:
    static NSAutoreleasePool* alloc() { return new NSAutoreleasePool(); }
    // Makes the pool the innermost one of the calling thread.
    NSAutoreleasePool* init();
    // Releases the pool's objects and deletes the pool.
    void release();
    // Hands a reference of an object to the thread's innermost pool;
    // without a pool it is released at once (and logged).
    static void addObject(NSObject* object);

private:
    NSAutoreleasePool() = default;
    ~NSAutoreleasePool() override;
    std::vector<NSObject*> mObjects;
    NSAutoreleasePool* mOuter = nullptr;
};
