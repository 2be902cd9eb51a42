#pragma once
// The user side of IOKit: finding services by matching dictionaries,
// iterators, notification ports whose run-loop source delivers matching,
// interest and asynchronous-completion messages, connections to user
// clients with their methods and memory mappings, and registry properties.
//
// Kernel messages are never delivered inside the kernel's call: they are
// queued on the notification port and handed to the callbacks when the
// port's run-loop source runs (or when a test drains the port).
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/iokit/IOReturn.h"

extern "C" {

typedef mach_port_t io_object_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_service_t;
typedef io_object_t io_connect_t;
typedef io_object_t io_registry_entry_t;
typedef mach_port_t task_port_t;
typedef char io_name_t[128];
typedef int boolean_t;
typedef UInt32 IOItemCount;

#ifndef MACH_PORT_NULL
#define MACH_PORT_NULL 0u
#endif
// The bootstrap port callers hand to IOMasterPort (any value is accepted).
extern mach_port_t bootstrap_port;
#define IO_OBJECT_NULL ((io_object_t)0)

// The main port. Any value is accepted where a main port is asked for.
extern const mach_port_t kIOMasterPortDefault;
extern const mach_port_t kIOMainPortDefault;
[[nodiscard]] kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* mainPort);

// --- Objects and iterators --------------------------------------------------
// One name per kernel object: the same service always has the same name
// while the process holds a reference to it.
[[nodiscard]] kern_return_t IOObjectRelease(io_object_t object);
[[nodiscard]] kern_return_t IOObjectRetain(io_object_t object);
boolean_t IOObjectConformsTo(io_object_t object, const io_name_t className);
boolean_t IOObjectIsEqualTo(io_object_t object, io_object_t anObject);
[[nodiscard]] kern_return_t IOObjectGetClass(io_object_t object, io_name_t className);
uint32_t IOObjectGetRetainCount(io_object_t object);

// The next object (with a reference for the caller), or 0 at the end. An
// exhausted notification iterator arms its notification.
io_object_t IOIteratorNext(io_iterator_t iterator);
void IOIteratorReset(io_iterator_t iterator);
boolean_t IOIteratorIsValid(io_iterator_t iterator);

// --- Matching ---------------------------------------------------------------
// {"IOProviderClass": name}, with a reference for the caller.
CFMutableDictionaryRef IOServiceMatching(const char* name);
CFMutableDictionaryRef IOServiceNameMatching(const char* name);
// Both consume one reference to `matching`.
[[nodiscard]] kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching, io_iterator_t* existing);
io_service_t IOServiceGetMatchingService(mach_port_t mainPort, CFDictionaryRef matching);

// --- Notification ports -----------------------------------------------------
typedef struct IONotificationPort* IONotificationPortRef;
typedef void (*IOServiceMatchingCallback)(void* refcon, io_iterator_t iterator);
typedef void (*IOServiceInterestCallback)(void* refcon, io_service_t service, uint32_t messageType,
                                          void* messageArgument);
typedef void (*IOAsyncCallback)(void* refcon, IOReturn result, void** args, uint32_t numArgs);
typedef void (*IOAsyncCallback0)(void* refcon, IOReturn result);
typedef void (*IOAsyncCallback1)(void* refcon, IOReturn result, void* arg0);

#define kIOPublishNotification "IOServicePublish"
#define kIOFirstPublishNotification "IOServiceFirstPublish"
#define kIOMatchedNotification "IOServiceMatched"
#define kIOFirstMatchNotification "IOServiceFirstMatch"
#define kIOTerminatedNotification "IOServiceTerminate"
#define kIOGeneralInterest "IOGeneralInterest"
#define kIOBusyInterest "IOBusyInterest"
#define kIOAppPowerStateInterest "IOAppPowerStateInterest"
#define kIOPriorityPowerStateInterest "IOPriorityPowerStateInterest"
#define kIOServicePlane "IOService"

[[nodiscard]] IONotificationPortRef IONotificationPortCreate(mach_port_t mainPort);
// Drops the queued messages and releases the port and its source.
void IONotificationPortDestroy(IONotificationPortRef notify);
// The port's source (owned by the port; not retained for the caller).
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);
mach_port_t IONotificationPortGetMachPort(IONotificationPortRef notify);
// From now on the port's messages are delivered on `queue` (one block per
// message, in arrival order) instead of through its run-loop source. A null
// queue returns the port to its run-loop source.
void IONotificationPortSetDispatchQueue(IONotificationPortRef notify, dispatch_queue_t queue);

// "IOServicePublish", "IOServiceFirstPublish", "IOServiceMatched" and
// "IOServiceFirstMatch": the iterator starts with the services present;
// "IOServiceTerminate": it starts empty. The callback runs only after the
// iterator was drained once (IOIteratorNext returning 0), and again for each
// later arrival after each drain. Consumes one reference to `matching`.
[[nodiscard]] kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort, const io_name_t notificationType,
                                               CFDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification);
// The kernel's messages of `interestType` for the service, with their
// argument bytes copied. Releasing the notification object ends it.
[[nodiscard]] kern_return_t IOServiceAddInterestNotification(IONotificationPortRef notifyPort, io_service_t service,
                                               const io_name_t interestType, IOServiceInterestCallback callback,
                                               void* refCon, io_object_t* notification);

// --- Connections --------------------------------------------------------------
// `owningTask`: a simulated task's port, or any other value for the calling
// thread's task.
[[nodiscard]] kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type, io_connect_t* connect);
[[nodiscard]] kern_return_t IOServiceClose(io_connect_t connect);
[[nodiscard]] kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference);

[[nodiscard]] kern_return_t IOConnectCallMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                  size_t* outputStructCnt);
[[nodiscard]] kern_return_t IOConnectCallStructMethod(io_connect_t connection, uint32_t selector, const void* inputStruct,
                                        size_t inputStructCnt, void* outputStruct, size_t* outputStructCnt);
[[nodiscard]] kern_return_t IOConnectCallScalarMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                        uint32_t inputCnt, uint64_t* output, uint32_t* outputCnt);
// Asynchronous methods: reference[1] is the IOAsyncCallback, reference[2]
// its refcon; the completion arrives on the port named by `wakePort`.
[[nodiscard]] kern_return_t IOConnectCallAsyncMethod(io_connect_t connection, uint32_t selector, mach_port_t wakePort,
                                       uint64_t* reference, uint32_t referenceCnt, const uint64_t* input,
                                       uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                       uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                       size_t* outputStructCnt);
[[nodiscard]] kern_return_t IOConnectCallAsyncScalarMethod(io_connect_t connection, uint32_t selector, mach_port_t wakePort,
                                             uint64_t* reference, uint32_t referenceCnt, const uint64_t* input,
                                             uint32_t inputCnt, uint64_t* output, uint32_t* outputCnt);
// Older structure-in/structure-out call.
[[nodiscard]] kern_return_t IOConnectMethodStructureIStructureO(io_connect_t connect, uint32_t index,
                                                  IOItemCount structureInputSize, IOByteCount* structureOutputSize,
                                                  void* inputStructure, void* outputStructure);

// Fast traps are not offered by the stand-in's user clients: answers
// kIOReturnUnsupported for a valid connection.
[[nodiscard]] kern_return_t IOConnectTrap0(io_connect_t connect, uint32_t index);

// Maps the user client's memory of `memoryType`; *ofSize receives the mapped
// size (the size of the kernel's block).
[[nodiscard]] kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                 mach_vm_address_t* atAddress, mach_vm_size_t* ofSize, IOOptionBits options);
[[nodiscard]] kern_return_t IOConnectMapMemory64(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                   mach_vm_address_t* atAddress, mach_vm_size_t* ofSize, IOOptionBits options);
[[nodiscard]] kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType, task_port_t fromTask,
                                   mach_vm_address_t atAddress);
[[nodiscard]] kern_return_t IOConnectUnmapMemory64(io_connect_t connect, uint32_t memoryType, task_port_t fromTask,
                                     mach_vm_address_t atAddress);

// --- System power -------------------------------------------------------------
// Registers for system sleep and wake messages (kIOMessageSystemWillSleep,
// kIOMessageSystemWillPowerOn, kIOMessageSystemHasPoweredOn) on a port made
// for the caller. Returns the root power connection (close it with
// IOServiceClose), 0 on failure.
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier);
[[nodiscard]] IOReturn IODeregisterForSystemPower(io_object_t* notifier);
[[nodiscard]] IOReturn IOAllowPowerChange(io_connect_t kernelPort, intptr_t notificationID);
[[nodiscard]] IOReturn IOCancelPowerChange(io_connect_t kernelPort, intptr_t notificationID);

// --- Registry -----------------------------------------------------------------
[[nodiscard]] kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties,
                                                CFAllocatorRef allocator, IOOptionBits options);
[[nodiscard]] CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef allocator,
                                          IOOptionBits options);
[[nodiscard]] kern_return_t IORegistryEntrySetCFProperty(io_registry_entry_t entry, CFStringRef propertyName,
                                           CFTypeRef property);
[[nodiscard]] kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t plane,
                                              io_iterator_t* iterator);
[[nodiscard]] kern_return_t IORegistryEntryGetParentIterator(io_registry_entry_t entry, const io_name_t plane,
                                               io_iterator_t* iterator);
[[nodiscard]] kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t* parent);
[[nodiscard]] kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name);

// The registry's root entry: the bus controllers hang below it in the
// "IOUSB" plane.
io_registry_entry_t IORegistryGetRootEntry(mach_port_t mainPort);
// An iterator over the children of `entry` in `plane` (options: 0; the walk
// is not recursive on its own). IORegistryIteratorEnterEntry continues with
// the children of the entry IOIteratorNext returned last;
// IORegistryIteratorExitEntry returns to the level above. IOIteratorReset
// starts over at the top.
[[nodiscard]] kern_return_t IORegistryEntryCreateIterator(io_registry_entry_t entry, const io_name_t plane, IOOptionBits options,
                                            io_iterator_t* iterator);
[[nodiscard]] kern_return_t IORegistryIteratorEnterEntry(io_iterator_t iterator);
[[nodiscard]] kern_return_t IORegistryIteratorExitEntry(io_iterator_t iterator);

} // extern "C"

namespace platform::iokit::test {
// Delivers the port's queued messages on the calling thread (the
// synchronous mode for tests without a run loop). Returns how many.
size_t DeliverPending(IONotificationPortRef notify);
// Number of messages queued on the port.
size_t PendingMessages(IONotificationPortRef notify);
// Number of live user-side names (services, iterators, connections,
// notifications); tests check that they return to where they started.
size_t LiveNames();
// The `nth` (1 = next) call of external method `selector` on any connection
// answers `error` without reaching the kernel; nth 0 clears the injection.
void FailConnectMethod(uint32_t selector, unsigned nth, kern_return_t error);
} // namespace platform::iokit::test
