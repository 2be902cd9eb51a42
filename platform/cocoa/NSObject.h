#pragma once
// The root of the window system's objects and the target-action pair that
// connects a control to the method it triggers.

typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef signed char BOOL;
#define YES ((BOOL)1)
#define NO ((BOOL)0)

class NSObject {
public:
    virtual ~NSObject() = default;

    // Reference counting: an object starts with one reference; the last
    // release deletes it; autorelease hands one reference to the thread's
    // innermost autorelease pool.
    NSObject* retain()
    {
        ++mRetainCount;
        return this;
    }
    void release()
    {
        if (--mRetainCount == 0)
            delete this;
    }
    NSObject* autorelease();
    NSUInteger retainCount() const { return mRetainCount; }

    // The object's interface for a protocol it conforms to, by the
    // protocol's name, or null.
    virtual void* conformsToProtocol(const char* /*protocol*/) { return nullptr; }

private:
    NSUInteger mRetainCount = 1;
};

// An action: a method of the target that takes the sender.
typedef void (NSObject::*SEL)(NSObject* sender);
