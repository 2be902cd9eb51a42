/*
 * Turns the raw configuration descriptor set into an object tree and answers questions about it.
 * The scan reads the configuration's own fields, then walks the buffer; each interface object
 * takes in its own alternates and endpoints and leaves the cursor where the walk goes on. The
 * finders and the API record are served from the resulting list, so they find nothing before a
 * scan. The device descriptor is read separately into a plain record.
 */
#include "drivers/kernel/usb/QvConfigurationDescriptor.h"

#include "drivers/kernel/support/QvIOTrace.h"
#include "drivers/kernel/usb/DescriptorCodes.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstring>
#include <new>

TALVO_KERNEL_BEGIN

void QvConfigurationDescriptor::clear()
{
    bNumInterfaces = bConfigurationValue = iConfiguration = bmAttributes = bMaxPower = 0;
}

bool QvConfigurationDescriptor::scan(USBByteBuffer& buffer, const VIDPID& device)
{
    clear();
    uint8_t length = 0, type = 0;
    uint16_t totalLength = 0;
    buffer >> length;
    // Refusing lengths up to 8 also keeps `length - 9u` below from wrapping around.
    if (length <= 8) {
        IOLog("USB: %s\n", "QvConfigurationDescriptor::scan - Buffer to small. Requested 0x09");
        return false;
    }
    buffer >> type;
    if (type != usbdesc::kConfiguration) {
        IOLog("USB: %s\n", "QvConfigurationDescriptor::scan - Wrong descriptor type ");
        return false;
    }
    // With the two header bytes these fields make 9 bytes, so the cursor then stands at byte 9 of
    // the descriptor.
    buffer >> totalLength >> bNumInterfaces >> bConfigurationValue >> iConfiguration >> bmAttributes >> bMaxPower;
    // A longer configuration descriptor: the rest is not ours.
    buffer.forward(length - 9u);

    // A type needs two bytes, so a single leftover byte ends the walk.
    while (buffer.getRemaining() >= 2) {
        if (usbdesc::nextType(buffer) != usbdesc::kInterface) {
            usbdesc::skipDescriptor(buffer);
            continue;
        }
        // Start and length are noted before the scan moves the cursor; passDescriptor needs both
        // to step over a refused descriptor.
        uint32_t start = buffer.mReadPos;
        uint8_t interfaceLength = buffer.peek(0);
        auto* interface = new (std::nothrow) QvInterfaceDescriptor(this);
        if (!interface) {
            usbdesc::skipDescriptor(buffer);
            continue;
        }
        bool scanned = interface->scan(buffer, device);
        usbdesc::passDescriptor(buffer, start, interfaceLength);
        // The list holds the interface only after a successful add. A refused one, or one that
        // finds the list full, has no other owner and is deleted here.
        if (!scanned || !m_cInterfaces.add(interface))
            delete interface;
    }
    return true;
}

QvInterfaceDescriptor* QvConfigurationDescriptor::getInterfaceByIndex(int index) const
{
    return static_cast<QvInterfaceDescriptor*>(m_cInterfaces.atPos(index));
}

// Common search of the finders: the first match in descriptor order wins, and null means that none
// matched.
template <class Test> QvInterfaceDescriptor* QvConfigurationDescriptor::first(Test test) const
{
    for (int i = 0; i < m_cInterfaces.getCount(); ++i) {
        QvInterfaceDescriptor* interface = getInterfaceByIndex(i);
        if (test(*interface))
            return interface;
    }
    return nullptr;
}

QvInterfaceDescriptor* QvConfigurationDescriptor::getInterface(uint8_t number) const
{
    return first([number](const QvInterfaceDescriptor& i) { return i.bInterfaceNumber == number; });
}

QvInterfaceDescriptor* QvConfigurationDescriptor::findAudioControlInterface() const
{
    return first([](const QvInterfaceDescriptor& i) { return i.isAudioControl(); });
}

QvInterfaceDescriptor* QvConfigurationDescriptor::findAudioStreamingInInterface() const
{
    return first([](const QvInterfaceDescriptor& i) { return i.isAudioStreamingIn(); });
}

QvInterfaceDescriptor* QvConfigurationDescriptor::findAudioStreamingOutInterface() const
{
    return first([](const QvInterfaceDescriptor& i) { return i.isAudioStreamingOut(); });
}

QvInterfaceDescriptor* QvConfigurationDescriptor::findHIDInterface() const
{
    return first([](const QvInterfaceDescriptor& i) { return i.isHIDInterface(); });
}

QvInterfaceDescriptor* QvConfigurationDescriptor::findVendorInterface() const
{
    return first([](const QvInterfaceDescriptor& i) { return i.isVendorInterface(); });
}

QvInterfaceDescriptor* QvConfigurationDescriptor::findMidiInterface() const
{
    QvInterfaceDescriptor* midi = first([](const QvInterfaceDescriptor& i) { return i.isMidiInterface(); });
    if (midi)
        QvIOTrace(nullptr, 0).trace("Found MIDI Interface #", midi->bInterfaceNumber);
    return midi;
}

void QvConfigurationDescriptor::getAPIConfigInfo(APIConfigInfo& info, const VIDPID& device) const
{
    info.iConfiguration = iConfiguration;
    info.bConfigurationValue = bConfigurationValue;
    // Clamped to the size of info.interfaces, which the loop below indexes.
    info.numInterfaces = bNumInterfaces < kAPIMaxInterfaces ? bNumInterfaces : uint8_t(kAPIMaxInterfaces);
    // Entries are placed by interface number, not by list position. With interfaces 0 and 2 and a
    // count of 3, entry 1 is left as the caller passed it.
    for (uint8_t number = 0; number < info.numInterfaces; ++number)
        if (QvInterfaceDescriptor* interface = getInterface(number))
            interface->getAPIInterfaceInfo(info.interfaces[number], device);
}

void scanDeviceDescriptor(JV_DeviceDescriptor& d, USBByteBuffer& buffer)
{
    std::memset(&d, 0, sizeof d);
    uint8_t length = 0, type = 0;
    buffer >> length;
    // The two header bytes and the 16 bytes of fields read below make 18.
    if (length < 18) {
        IOLog("USB: %s\n", "QvDeviceDescriptor::scan - Buffer to small. Requested 0x12, Size is");
        return;
    }
    buffer >> type;
    if (type != usbdesc::kDevice) {
        IOLog("USB: %s 0x%X\n", "QvDeviceDescriptor::scan - Wrong descriptor type ", type);
        return;
    }
    buffer >> d.bcdUSB >> d.bDeviceClass >> d.bDeviceSubClass >> d.bDeviceProtocol >> d.bMaxPacketSize0 >>
        d.idVendor >> d.idProduct >> d.bcdDevice >> d.iManufacturer >> d.iProduct >> d.iSerialNumber >>
        d.bNumConfigurations;
}

TALVO_KERNEL_END
