/*
 * Defines the number formats that drivers and their clients exchange: fixed-width integer types,
 * result codes, notification messages and option values. Result codes and messages are built by
 * two macros that put the same high bits on a small code, but they differ in type, signed for
 * results and unsigned for messages. Handles, addresses and sizes keep one width for every
 * includer, so a structure built from them has the same field sizes on both sides.
 */
#pragma once
// Return codes, message types and basic types shared by both sides of the
// user/kernel boundary: kernel drivers and user-space clients include this one
// header, so a code means the same on both sides.
#include <cstddef>
#include <cstdint>

#include "platform/system/MacTypes.h"


typedef int kern_return_t;

// The same type as kern_return_t, so a Mach result can be returned as an IOReturn without
// conversion; zero means success in both.
typedef kern_return_t IOReturn;
typedef UInt32 IOOptionBits;
typedef UInt64 IOByteCount;
typedef UInt64 IOVirtualAddress;
typedef UInt64 mach_vm_address_t;
typedef UInt64 mach_vm_size_t;
typedef UInt64 io_user_reference_t;
typedef UInt64 IOPMPowerFlags;
typedef unsigned int mach_port_t;
typedef UInt64 vm_size_t;
typedef UInt64 vm_offset_t;
typedef UInt64 IOPhysicalAddress;

// Sets the high bits and converts to signed int: 0x2BC becomes 0xE00002BC, which reads as
// -536870212. Failures are therefore negative, and a check must compare with kIOReturnSuccess
// rather than look for a positive value.
#define iokit_return(code) ((IOReturn)(0xE0000000u | (code)))

constexpr IOReturn kIOReturnSuccess = 0;
constexpr IOReturn kIOReturnInvalid = iokit_return(0x001);
constexpr IOReturn kIOReturnError = iokit_return(0x2BC);
constexpr IOReturn kIOReturnNoMemory = iokit_return(0x2BD);
constexpr IOReturn kIOReturnNoResources = iokit_return(0x2BE);
constexpr IOReturn kIOReturnNoDevice = iokit_return(0x2C0);
constexpr IOReturn kIOReturnNotPrivileged = iokit_return(0x2C1);
constexpr IOReturn kIOReturnBadArgument = iokit_return(0x2C2);
constexpr IOReturn kIOReturnExclusiveAccess = iokit_return(0x2C5);
constexpr IOReturn kIOReturnUnsupported = iokit_return(0x2C7);
constexpr IOReturn kIOReturnInternalError = iokit_return(0x2C9);
constexpr IOReturn kIOReturnIOError = iokit_return(0x2CA);
constexpr IOReturn kIOReturnNotOpen = iokit_return(0x2CD);
constexpr IOReturn kIOReturnStillOpen = iokit_return(0x2D2);
constexpr IOReturn kIOReturnBusy = iokit_return(0x2D5);
constexpr IOReturn kIOReturnTimeout = iokit_return(0x2D6);
constexpr IOReturn kIOReturnOffline = iokit_return(0x2D7);
constexpr IOReturn kIOReturnNotReady = iokit_return(0x2D8);
constexpr IOReturn kIOReturnNotAttached = iokit_return(0x2D9);
constexpr IOReturn kIOReturnUnderrun = iokit_return(0x2E7);
constexpr IOReturn kIOReturnOverrun = iokit_return(0x2E8);
constexpr IOReturn kIOReturnDeviceError = iokit_return(0x2E9);
constexpr IOReturn kIOReturnAborted = iokit_return(0x2EB);
constexpr IOReturn kIOReturnNoBandwidth = iokit_return(0x2EC);
constexpr IOReturn kIOReturnNotResponding = iokit_return(0x2ED);
constexpr IOReturn kIOReturnNotFound = iokit_return(0x2F0);

// Interest message types (kernel messageClients, user interest callbacks).
#define iokit_common_msg(message) ((UInt32)(0xE0000000u | (message)))
// Messages share the 0xE0000000 prefix with the return codes, so 0x010 becomes 0xE0000010. A bare
// number does not tell which kind it is; that follows from where it was received. Being UInt32,
// messages stay positive, so keep them in unsigned variables when comparing.
constexpr UInt32 kIOMessageServiceIsTerminated = iokit_common_msg(0x010);
constexpr UInt32 kIOMessageServiceIsSuspended = iokit_common_msg(0x020);
constexpr UInt32 kIOMessageServiceIsResumed = iokit_common_msg(0x030);
constexpr UInt32 kIOMessageServiceIsRequestingClose = iokit_common_msg(0x100);
constexpr UInt32 kIOMessageServiceIsAttemptingOpen = iokit_common_msg(0x101);
constexpr UInt32 kIOMessageServiceWasClosed = iokit_common_msg(0x110);
constexpr UInt32 kIOMessageServiceBusyStateChange = iokit_common_msg(0x120);
constexpr UInt32 kIOMessageServicePropertyChange = iokit_common_msg(0x130);
// In the power messages, "Can" asks whether the change may happen, "Will" announces that it is
// coming, and "WillNot" tells those already asked that it was called off.
constexpr UInt32 kIOMessageCanDevicePowerOff = iokit_common_msg(0x200);
constexpr UInt32 kIOMessageDeviceWillPowerOff = iokit_common_msg(0x210);
constexpr UInt32 kIOMessageDeviceWillNotPowerOff = iokit_common_msg(0x220);
constexpr UInt32 kIOMessageDeviceHasPoweredOn = iokit_common_msg(0x230);
constexpr UInt32 kIOMessageCanSystemPowerOff = iokit_common_msg(0x240);
constexpr UInt32 kIOMessageSystemWillPowerOff = iokit_common_msg(0x250);
constexpr UInt32 kIOMessageSystemWillNotPowerOff = iokit_common_msg(0x260);
constexpr UInt32 kIOMessageCanSystemSleep = iokit_common_msg(0x270);
constexpr UInt32 kIOMessageSystemWillSleep = iokit_common_msg(0x280);
constexpr UInt32 kIOMessageSystemWillNotSleep = iokit_common_msg(0x290);
constexpr UInt32 kIOMessageSystemHasPoweredOn = iokit_common_msg(0x300);
constexpr UInt32 kIOMessageSystemWillRestart = iokit_common_msg(0x310);
constexpr UInt32 kIOMessageSystemWillPowerOn = iokit_common_msg(0x320);

// Power capability flags of a power-state change.
constexpr IOPMPowerFlags kIOPMPowerOn = 0x2;
// Each capability is a bit of its own, so one value can carry several: kIOPMPowerOn with
// kIOPMDeviceUsable is 0x8002. Test them with a mask, not with equality.
constexpr IOPMPowerFlags kIOPMSleepCapability = 0x4;
constexpr IOPMPowerFlags kIOPMRestartCapability = 0x80;
constexpr IOPMPowerFlags kIOPMDeviceUsable = 0x8000;
constexpr IOReturn kIOPMAckImplied = 0;

// Open options.
constexpr IOOptionBits kIOServiceSeize = 0x00000001;

// Mapping options.
constexpr IOOptionBits kIOMapAnywhere = 0x00000001;
// Zero sets no bit, so combining it with kIOMapAnywhere still gives 1.
constexpr IOOptionBits kIOMapDefaultCache = 0x00000000;

// Asynchronous references: the user's callback and refcon words.
constexpr int kOSAsyncRefCount = 8;
constexpr int kOSAsyncRef64Count = 8;
// Positions inside the eight-word reference: word 0 is reserved, word 1 holds the callback and
// word 2 its refcon. These make up the three counted by kIOAsyncCalloutCount, leaving words 3 to
// 7. Both sides index the same array, so the positions must not move.
constexpr int kIOAsyncReservedIndex = 0;
constexpr int kIOAsyncCalloutFuncIndex = 1;
constexpr int kIOAsyncCalloutRefconIndex = 2;
constexpr int kIOAsyncCalloutCount = 3;
constexpr int kMaxAsyncArgs = 16;

// Variable-size marker of a method table entry.
constexpr UInt32 kIOUCVariableStructureSize = 0xffffffffu;

// Old method-table form flags.
constexpr IOOptionBits kIOUCScalarIScalarO = 0;
// These are alternatives, not bits: 3 is a form of its own and not a mix of 2 and another flag, so
// compare for equality. The last form takes scalars and a structure, both as input.
constexpr IOOptionBits kIOUCScalarIStructO = 2;
constexpr IOOptionBits kIOUCStructIStructO = 3;
constexpr IOOptionBits kIOUCScalarIStructI = 4;
