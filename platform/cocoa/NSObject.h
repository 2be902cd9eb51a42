#pragma once
// The root of the window system's objects and the target-action pair that
// connects a control to the method it triggers.

typedef long NSInteger;

class NSObject {
public:
    virtual ~NSObject() = default;
};

// An action: a method of the target that takes the sender.
typedef void (NSObject::*SEL)(NSObject* sender);
