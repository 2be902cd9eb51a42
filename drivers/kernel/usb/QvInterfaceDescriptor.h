#pragma once
// One interface alternate setting of a configuration. The alternate-0 object
// owns the further alternates of its interface as complete objects of their
// own; every object owns its class-specific parts, pipes and HID descriptors.
// While a configuration is applied the object holds the platform interface.
#include "drivers/common/VIDPID.h"
#include "drivers/common/records/DeviceDescription.h"
#include "drivers/kernel/support/QvSimpleArray.h"
#include "drivers/kernel/support/USBByteBuffer.h"
#include "drivers/kernel/usb/QvHIDDescriptor.h"
#include "drivers/kernel/usb/QvInterfaceSpecific.h"
#include "drivers/kernel/usb/QvPipeDescriptor.h"

#include <cstdint>

class IOService;
class IOUSBInterface;

TALVO_KERNEL_BEGIN

class QvConfigurationDescriptor;

class QvInterfaceDescriptor : public QvSimpleObject {
public:
    // An alternate-0 object of `configuration`.
    explicit QvInterfaceDescriptor(QvConfigurationDescriptor* configuration);
    // A further alternate owned by the alternate-0 object `parent`.
    explicit QvInterfaceDescriptor(QvInterfaceDescriptor* parent);
    ~QvInterfaceDescriptor() override;

    [[nodiscard]] bool scan(USBByteBuffer& buffer, const VIDPID& device);
    void clear();

    bool isAudioControl() const { return is(1, 1); }
    bool isAudioStreamingIn() const;
    bool isAudioStreamingOut() const;
    bool isHIDInterface() const { return is(3, 0); }
    bool isVendorInterface() const { return bInterfaceClass == 0xFF; }
    bool isMidiInterface() const { return is(1, 3); }

    QvInterfaceDescriptor* getAlternateSetting(uint16_t alternate);
    QvInterfaceDescriptor* getAlternateSettingByIndex(int index) const;
    int getAlternateCount() const { return m_cAlternates.getCount(); }
    QvPipeDescriptor* getPipeByIndex(int index) const;
    QvPipeDescriptor* getPipeByID(uint8_t id) const;
    QvPipeDescriptor* getPipeByAddress(uint8_t address) const;
    int getPipeCount() const { return m_cPipes.getCount(); }
    QvInterfaceDescriptorSpecificAS* getAudioStreamingSpecific(int index) const;
    int getAudioStreamingCount() const { return m_cASSpecific.getCount(); }
    QvInterfaceDescriptorSpecificAC* getAudioControlSpecific(int index) const;
    int getAudioControlCount() const { return m_cACSpecific.getCount(); }
    QvHIDDescriptor* getHIDDescriptor(int index) const;

    QvPipeDescriptor* getIsocInPipe() const;
    QvPipeDescriptor* getIsocOutPipe() const;
    QvPipeDescriptor* getIsocInPipeInRange(int lo, int hi) const;
    QvPipeDescriptor* getIsocOutPipeInRange(int lo, int hi) const;
    QvPipeDescriptor* getInterruptInPipe() const;
    QvPipeDescriptor* getInterruptOutPipe() const;
    QvPipeDescriptor* getBulkInPipe() const;
    QvPipeDescriptor* getBulkOutPipe() const;

    const uint8_t* getUSBInterfaceDescriptor();
    void makeAudioStreaming();
    QvInterfaceDescriptorSpecificAS* getOrCreateAS(int index);
    [[nodiscard]] QvInterfaceDescriptorSpecificAS* createAS();

    void getAPIInterfaceInfo(APIInterfaceInfo& info, const VIDPID& device);
    // The streaming info comes from the first format part at `start` or
    // later; returns its position, -1 when there is none.
    int getAPIInterfaceAlternateInfo(APIInterfaceAlternateInfo& info, const VIDPID& device, int start);
    QvInterfaceDescriptor* findAlternateSetting(int rate, int channels, int bits, const VIDPID& device);
    bool hasCapabilities(uint32_t rate, int channels, int bits, const VIDPID& device);

    [[nodiscard]] bool setInterface(IOService* forService, IOUSBInterface* usbInterface, bool doOpen);
    IOUSBInterface* getInterface() const { return m_pUSBInterface; }
    void close(bool resetAlternate);

    uint8_t m_aUSBInterfaceDescriptor[9] = {};
    bool m_bDoOpen = false;
    IOService* m_pForService = nullptr;
    QvConfigurationDescriptor* m_pcConfiguration;
    QvInterfaceDescriptor* m_pcParent;
    QvSimpleArray m_cACSpecific;
    QvSimpleArray m_cASSpecific;
    QvSimpleArray m_cAlternates;
    QvSimpleArray m_cPipes;
    QvSimpleArray m_cHIDDescriptors;
    IOUSBInterface* m_pUSBInterface = nullptr;
    uint8_t bInterfaceNumber = 0;
    uint8_t bAlternateSetting = 0;
    uint8_t bNumEndpoints = 0;
    uint8_t bInterfaceClass = 0;
    uint8_t bInterfaceSubClass = 0;
    uint8_t bInterfaceProtocol = 0;
    uint8_t iInterface = 0;
    VIDPID m_VIDPID{0, 0, 0, nullptr};

private:
    bool is(uint8_t interfaceClass, uint8_t subclass) const
    {
        return bInterfaceClass == interfaceClass && bInterfaceSubClass == subclass;
    }
    void applyClassCorrections(const VIDPID& device);
    // Scans the next descriptor as a new part of type T into `list`.
    template <class T, class... Args> void scanPart(USBByteBuffer& buffer, QvSimpleArray& list, Args&&... args);
    void scanAlternate(USBByteBuffer& buffer, const VIDPID& device);
    void removeDuplicateOf(QvInterfaceDescriptor* added, const VIDPID& device);
    bool streamsWith(QvPipeDescriptor* (QvInterfaceDescriptor::*finder)() const) const;
    template <class Test> QvPipeDescriptor* firstPipe(Test test) const;
};

TALVO_KERNEL_END
