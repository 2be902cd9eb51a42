#pragma once
// The user-side interface of one USB interface, reached through the plug-in
// of the USB interface user-client type:
//
//   IOCreatePlugInInterfaceForService(service, kIOUSBInterfaceUserClientTypeID,
//                                     kIOCFPlugInInterfaceID, &plugIn, &score);
//   (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID), (LPVOID*)&itf);
//
// The platform's rule for user-space clients: an interface that is
// published and that no driver holds open may be opened by one user-space
// client (a kernel driver may register an interface for others without
// opening it, as the synthesizer's driver does with its MIDI interfaces);
// an interface a driver holds answers kIOReturnExclusiveAccess. Pipes are
// numbered from 1 in the order of the alternate's endpoints (0 is the
// control pipe, which this interface does not serve). Asynchronous
// completions run on the run loop of the source made by
// CreateInterfaceAsyncEventSource, never inside the submitting call; their
// argument is the number of bytes moved. After the device left the bus,
// calls answer kIOReturnNoDevice.
#include "platform/iokit/user/IOCFPlugIn.h"
#include "platform/usb/IOUSBTypes.h"

extern "C" {

#define kIOUSBInterfaceUserClientTypeID (platform::usb::user::InterfaceUserClientTypeID())
#define kIOUSBInterfaceInterfaceID (platform::usb::user::InterfaceInterfaceID())

typedef struct IOUSBInterfaceStruct {
    void* _reserved;
    HRESULT (*QueryInterface)(void* self, REFIID iid, LPVOID* ppv);
    ULONG (*AddRef)(void* self);
    ULONG (*Release)(void* self);
    // The run-loop source of the asynchronous completions (owned by the
    // interface; the caller adds it to its run loop).
    IOReturn (*CreateInterfaceAsyncEventSource)(void* self, CFRunLoopSourceRef* source);
    IOReturn (*USBInterfaceOpen)(void* self);
    IOReturn (*USBInterfaceClose)(void* self);
    IOReturn (*GetInterfaceNumber)(void* self, UInt8* intfNumber);
    IOReturn (*GetLocationID)(void* self, UInt32* locationID);
    IOReturn (*GetNumEndpoints)(void* self, UInt8* intfNumEndpoints);
    IOReturn (*GetPipeProperties)(void* self, UInt8 pipeRef, UInt8* direction, UInt8* number, UInt8* transferType,
                                  UInt16* maxPacketSize, UInt8* interval);
    // Bulk and interrupt transfers; `buf` must stay valid until the
    // completion has run.
    IOReturn (*ReadPipeAsync)(void* self, UInt8 pipeRef, void* buf, UInt32 size, IOAsyncCallback1 callback,
                              void* refcon);
    IOReturn (*WritePipeAsync)(void* self, UInt8 pipeRef, void* buf, UInt32 size, IOAsyncCallback1 callback,
                               void* refcon);
    // Ends the pipe's transfers (their completions answer kIOReturnAborted).
    IOReturn (*AbortPipe)(void* self, UInt8 pipeRef);
} IOUSBInterfaceInterface;

} // extern "C"

namespace platform::usb::user {

// Each also makes sure the USB interface type is registered with the
// plug-in layer.
CFUUIDRef InterfaceUserClientTypeID();
CFUUIDRef InterfaceInterfaceID();

namespace test {
// Interface interfaces alive in the process, for leak checks.
size_t LiveInterfaceInterfaces();
} // namespace test

} // namespace platform::usb::user
