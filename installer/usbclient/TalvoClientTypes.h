#pragma once
// Records and request codes of the installer pane's USB client: the device
// information handed to callers, the list entry of one synthesizer, and the
// parts of a control request's type with the labels its failure line prints.
#include "platform/iokit/user/IOKitLib.h"
#include "platform/usb/user/IOUSBDeviceInterface.h"

#include <cstdint>

// The installer's client lives in a namespace of its own, so that a program
// may hold it beside the device client library's like-named declarations.
namespace installer {

// The information record of one device, as tc_getDeviceInfo hands it out.
// The location is 64 bits wide in this client.
struct TC_DeviceInfo {
    uint16_t speed;
    uint8_t maxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
    uint64_t uniqueLocationID;
    char vendorName[256];  // manufacturer string, zero-terminated
    char productName[256]; // product string, zero-terminated
};

// One synthesizer found on USB. A listed entry holds one retain on the
// service and one reference on the device interface.
struct KTZN_DeviceInfo {
    io_service_t service;
    IOUSBDeviceInterface245** deviceInterface;
    uint8_t deviceDescriptor[18]; // bLength is 0 until it was read
    TC_DeviceInfo info;
};

// A device ID: the address of the device's list entry; null for none. The
// client's operations and callbacks take it as void*, as the library's do.
typedef KTZN_DeviceInfo* TalvoDeviceID;

enum EReqDirection : uint8_t { REQ_OUT = 0, REQ_IN = 128 };
enum EReqLevel : uint8_t { REQ_STANDARD = 0, REQ_CLASS = 32, REQ_VENDOR = 64 };
enum EReqRecipient : uint8_t { REQ_DEVICE = 0, REQ_INTERFACE = 1, REQ_PIPE = 2, REQ_OTHER = 3 };
enum EReqRequest : uint8_t {
    REQ_SETCUR = 1,
    REQ_GETCUR = 129,
    REQ_SETMIN = 2,
    REQ_GETMIN = 130,
    REQ_SETMAX = 3,
    REQ_GETMAX = 131,
    REQ_SETRES = 4,
    REQ_GETRES = 132,
    REQ_SETMEM = 5,
    REQ_GETMEM = 133,
    REQ_GETSTAT = 255,
};

// Labels of the failure line.
const char* DirectionLabel(EReqDirection direction);
const char* LevelLabel(EReqLevel level);
const char* RecipientLabel(EReqRecipient recipient);
const char* RequestLabel(EReqRequest request);

} // namespace installer
