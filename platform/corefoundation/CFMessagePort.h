#pragma once
// Core Foundation message ports: a local port receives one-way requests
// under a name that other processes reach with a remote port. Requests are
// carried as datagrams of a local socket and handed to the local port's
// callback by its run-loop source. Replies are not carried: a sender that
// asks for one gets kCFMessagePortTransportError.
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/corefoundation/CFString.h"

extern "C" {

typedef struct __CFMessagePort* CFMessagePortRef;

enum : SInt32 {
    kCFMessagePortSuccess = 0,
    kCFMessagePortSendTimeout = -1,
    kCFMessagePortReceiveTimeout = -2,
    kCFMessagePortIsInvalid = -3,
    kCFMessagePortTransportError = -4,
    kCFMessagePortBecameInvalidError = -5,
};

struct CFMessagePortContext {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};

// Called on the run loop for each request; a returned data object is
// released (no reply travels back).
typedef CFDataRef (*CFMessagePortCallBack)(CFMessagePortRef local, SInt32 msgid, CFDataRef data, void* info);

CFTypeID CFMessagePortGetTypeID(void);
// Null when the name is in use by a live port or cannot be served.
[[nodiscard]] CFMessagePortRef CFMessagePortCreateLocal(CFAllocatorRef allocator, CFStringRef name, CFMessagePortCallBack callout,
                                          CFMessagePortContext* context, Boolean* shouldFreeInfo);
// Null when no local port of that name is live.
[[nodiscard]] CFMessagePortRef CFMessagePortCreateRemote(CFAllocatorRef allocator, CFStringRef name);
Boolean CFMessagePortIsRemote(CFMessagePortRef port);
Boolean CFMessagePortIsValid(CFMessagePortRef port);
// Sends `data` (at most 64 KiB) to a remote port without blocking.
// kCFMessagePortIsInvalid when the port is invalid or its local side is
// gone (the remote port then becomes invalid), kCFMessagePortSendTimeout
// when the receiver's queue is full.
SInt32 CFMessagePortSendRequest(CFMessagePortRef remote, SInt32 msgid, CFDataRef data, CFTimeInterval sendTimeout,
                                CFTimeInterval rcvTimeout, CFStringRef replyMode, CFDataRef* returnData);
// The source delivering a local port's requests (one per port; a second
// call returns the same source retained again).
[[nodiscard]] CFRunLoopSourceRef CFMessagePortCreateRunLoopSource(CFAllocatorRef allocator, CFMessagePortRef local, CFIndex order);
// Stops the port for good: a local port frees its name and drops the
// requests not yet delivered.
void CFMessagePortInvalidate(CFMessagePortRef port);

} // extern "C"
