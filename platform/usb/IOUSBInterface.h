#pragma once
// One interface of the configuration in force. Opening it (optionally with an
// alternate setting) gives its pipes; they follow SetAlternateInterface.
#include "platform/iokit/kernel/IOService.h"
#include "platform/usb/ConfigurationLayout.h"
#include "platform/usb/IOUSBTypes.h"

#include <vector>

class IOUSBDevice;
class IOUSBPipe;

class IOUSBInterface : public IOService {
    OSDeclareDefaultStructors(IOUSBInterface)
public:
    // Stand-in: the interface `number` of the configuration `layout` of `device`.
    [[nodiscard]] static IOUSBInterface* withDevice(IOUSBDevice* device, const platform::usb::ConfigurationLayout& layout,
                                      UInt8 number);

    IOUSBDevice* GetDevice() const { return mDevice; }
    UInt8 GetInterfaceNumber() const { return mNumber; }
    UInt8 GetAlternateSetting() const { return mAlternate; }
    UInt8 GetInterfaceClass() const;
    UInt8 GetInterfaceSubClass() const;
    UInt8 GetInterfaceProtocol() const;
    UInt8 GetNumEndpoints() const;
    // Whether the configuration offers this alternate setting.
    bool HasAlternate(UInt8 alternate) const;

    // Selects an alternate setting; the interface must be open for the client.
    [[nodiscard]] IOReturn SetAlternateInterface(IOService* forClient, UInt16 alternateSetting);
    // The pipe of endpoint `index` of the alternate in force; the interface
    // keeps the reference. Null when closed or out of range.
    IOUSBPipe* GetPipeObj(UInt8 index);

    // With kIOUSBInterfaceOpenAlt the argument is the alternate to select.
    [[nodiscard]] bool open(IOService* forClient, IOOptionBits options = 0, void* arg = nullptr) override;
    [[nodiscard]] bool handleOpen(IOService* forClient, IOOptionBits options, void* arg) override;
    void handleClose(IOService* forClient, IOOptionBits options) override;
    bool matchPropertyTable(OSDictionary* table, SInt32* score) override;
    void free() override;

    // Stand-in: the device left; pipes fail from now on.
    void Disconnect();

private:
    const platform::usb::InterfaceLayout* Current() const;
    void MakePipes();
    void DropPipes();

    IOUSBDevice* mDevice = nullptr; // not retained: the device is our provider
    platform::usb::ConfigurationLayout mLayout;
    UInt8 mNumber = 0;
    UInt8 mAlternate = 0;
    std::vector<IOUSBPipe*> mPipes;
};
