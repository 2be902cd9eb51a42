#pragma once
// One configuration of the device: its standard fields and its interfaces
// (alternate-0 objects, in descriptor order), with the searches for the
// interfaces the driver uses.
#include "drivers/common/VIDPID.h"
#include "drivers/common/records/DeviceDescription.h"
#include "drivers/kernel/support/QvSimpleArray.h"
#include "drivers/kernel/support/USBByteBuffer.h"
#include "drivers/kernel/usb/QvInterfaceDescriptor.h"

#include <cstdint>

TALVO_KERNEL_BEGIN

class QvConfigurationDescriptor : public QvSimpleObject {
public:
    // Scans a whole configuration descriptor set; false only when the buffer
    // does not start with a configuration descriptor.
    [[nodiscard]] bool scan(USBByteBuffer& buffer, const VIDPID& device);
    void clear();

    QvInterfaceDescriptor* getInterface(uint8_t number) const;
    QvInterfaceDescriptor* getInterfaceByIndex(int index) const;
    int getInterfaceCount() const { return m_cInterfaces.getCount(); }
    void getAPIConfigInfo(APIConfigInfo& info, const VIDPID& device) const;

    QvInterfaceDescriptor* findAudioControlInterface() const;
    QvInterfaceDescriptor* findAudioStreamingInInterface() const;
    QvInterfaceDescriptor* findAudioStreamingOutInterface() const;
    QvInterfaceDescriptor* findHIDInterface() const;
    QvInterfaceDescriptor* findVendorInterface() const;
    QvInterfaceDescriptor* findMidiInterface() const;

    QvSimpleArray m_cInterfaces;
    uint8_t bNumInterfaces = 0;
    uint8_t bConfigurationValue = 0;
    uint8_t iConfiguration = 0;
    uint8_t bmAttributes = 0;
    uint8_t bMaxPower = 0;

private:
    template <class Test> QvInterfaceDescriptor* first(Test test) const;
};

// Fills the device descriptor record from an 18-byte standard device
// descriptor; the record stays zero when the buffer holds none.
void scanDeviceDescriptor(JV_DeviceDescriptor& descriptor, USBByteBuffer& buffer);

TALVO_KERNEL_END
