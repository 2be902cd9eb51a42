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
    // Deletes the pool's objects and the pool.
    void release();
    // Hands an object to the thread's innermost pool; without one it is
    // deleted at once (and logged), as leaking is what the platform does.
    static void addObject(NSObject* object);

private:
    NSAutoreleasePool() = default;
    ~NSAutoreleasePool() override;
    std::vector<NSObject*> mObjects;
    NSAutoreleasePool* mOuter = nullptr;
};
