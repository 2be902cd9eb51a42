#pragma once
// Types, records and codes of the kernel's USB family as drivers use them:
// the control request record, completion records, interface search records,
// directions, transfer types and the USB family's own return codes.
#include "platform/iokit/IOReturn.h"
#include "platform/usb/USBRecords.h"
#include "platform/usb/USBStatus.h"

typedef UInt64 AbsoluteTime;
typedef UInt16 USBDeviceAddress;

// Return codes of the USB family.
constexpr IOReturn kIOUSBPipeStalled = IOReturn(platform::usb::status::kPipeStalled);
constexpr IOReturn kIOUSBTransactionTimeout = IOReturn(platform::usb::status::kTransactionTimeout);
constexpr IOReturn kIOUSBUnknownPipeErr = IOReturn(platform::usb::status::kUnknownPipe);
constexpr IOReturn kIOReturnIsoTooOld = IOReturn(platform::usb::status::kIsoTooOld);

// The bus speaks the IOKit numbers.
static_assert(IOReturn(platform::usb::status::kNoDevice) == kIOReturnNoDevice);
static_assert(IOReturn(platform::usb::status::kAborted) == kIOReturnAborted);
static_assert(IOReturn(platform::usb::status::kUnderrun) == kIOReturnUnderrun);
static_assert(IOReturn(platform::usb::status::kOverrun) == kIOReturnOverrun);
static_assert(IOReturn(platform::usb::status::kNoBandwidth) == kIOReturnNoBandwidth);
static_assert(IOReturn(platform::usb::status::kExclusiveAccess) == kIOReturnExclusiveAccess);
static_assert(IOReturn(platform::usb::status::kNotOpen) == kIOReturnNotOpen);
static_assert(IOReturn(platform::usb::status::kDeviceError) == kIOReturnDeviceError);
static_assert(IOReturn(platform::usb::status::kBadArgument) == kIOReturnBadArgument);

// Directions and transfer types of a pipe.
enum { kUSBOut = 0, kUSBIn = 1, kUSBNone = 2, kUSBAnyDirn = 3 };
enum { kUSBControl = 0, kUSBIsoc = 1, kUSBBulk = 2, kUSBInterrupt = 3, kUSBAnyType = 0xFF };
// Device speeds.
enum { kUSBDeviceSpeedLow = 0, kUSBDeviceSpeedFull = 1, kUSBDeviceSpeedHigh = 2, kUSBDeviceSpeedSuper = 3 };

// Interface open option: select the alternate setting given as the argument.
constexpr IOOptionBits kIOUSBInterfaceOpenAlt = 0x00010000;

// A control request on endpoint 0.
struct IOUSBDevRequest {
    UInt8 bmRequestType;
    UInt8 bRequest;
    UInt16 wValue;
    UInt16 wIndex;
    UInt16 wLength;
    void* pData;
    UInt32 wLenDone; // bytes moved, set by the family
};

typedef void (*IOUSBCompletionAction)(void* target, void* parameter, IOReturn status, UInt32 bufferSizeRemaining);
typedef void (*IOUSBCompletionWithTimeStampAction)(void* target, void* parameter, IOReturn status,
                                                   UInt32 bufferSizeRemaining, AbsoluteTime timeStamp);
typedef void (*IOUSBLowLatencyIsocCompletionAction)(void* target, void* parameter, IOReturn status,
                                                    IOUSBLowLatencyIsocFrame* pFrames);

struct IOUSBCompletion {
    void* target;
    IOUSBCompletionAction action;
    void* parameter;
};

struct IOUSBCompletionWithTimeStamp {
    void* target;
    IOUSBCompletionWithTimeStampAction action;
    void* parameter;
};

struct IOUSBLowLatencyIsocCompletion {
    void* target;
    IOUSBLowLatencyIsocCompletionAction action;
    void* parameter;
};

constexpr UInt16 kIOUSBFindInterfaceDontCare = 0xFFFF;

// What FindNextInterface looks for; kIOUSBFindInterfaceDontCare matches all.
struct IOUSBFindInterfaceRequest {
    UInt16 bInterfaceClass;
    UInt16 bInterfaceSubClass;
    UInt16 bInterfaceProtocol;
    UInt16 bAlternateSetting;
};
