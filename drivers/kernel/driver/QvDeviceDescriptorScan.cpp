// The device model's side of the descriptors: the device descriptor and the
// Varnak identity, each configuration descriptor set with its corrections
// and synthesised formats, and the description record for user space.
#include "drivers/common/DeviceIdentities.h"
#include "drivers/tools/StepLog.h"
#include "drivers/common/StreamFormatSearch.h"
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/support/KernelMemory.h"
#include "drivers/kernel/support/QvIOTrace.h"
#include "drivers/kernel/usb/SynthesisedDescriptors.h"
#include "platform/iokit/kernel/IOLib.h"

#include <cstring>
#include <new>

// Turns raw descriptor bytes into the parsed model that the interface search later works on. The
// device descriptor has to be scanned first, because the identity it carries selects the
// corrections made to each configuration set afterwards. Those corrections work at two levels:
// bytes are patched in the buffer before parsing, and parsed objects are edited after it, with
// synthesised formats built last. The parsed sets collect in m_cConfigurations, which the
// corrections, the synthesis and the export to APIDeviceInfo share.
TALVO_KERNEL_BEGIN

QvConfigurationDescriptor* QvDevice::getConfigurationDescriptor(int index) const
{
    // The cast relies on the list holding nothing but QvConfigurationDescriptor objects. A caller
    // whose index does not come from the list's own count has to test the result for null.
    return static_cast<QvConfigurationDescriptor*>(m_cConfigurations.atPos(index));
}

// Neither request is essential: a failure leaves a UID of 0 or an empty name, and both properties
// are published all the same. The requests differ in the number after the recipient, 0 for the UID
// and 1 for the name.
void QvDevice::readVarnakIdentity()
{
    mVarnakDeviceUID = 0;
    uint32_t length = sizeof mVarnakDeviceUID;
    if (mService.deviceRequest(kDirectionIn, kLevelVendor, kRecipientDevice, 0, 0, 0, &mVarnakDeviceUID, length,
                               false, 5) != kIOReturnSuccess)
        mVarnakDeviceUID = 0;
    IOLog("Varnak Device UID is %16llX\n", static_cast<unsigned long long>(mVarnakDeviceUID));

    std::memset(mVarnakDeviceName, 0, sizeof mVarnakDeviceName);
    length = sizeof mVarnakDeviceName;
    if (mService.deviceRequest(kDirectionIn, kLevelVendor, kRecipientDevice, 1, 0, 0, mVarnakDeviceName, length,
                               false, 5) != kIOReturnSuccess) {
        std::memset(mVarnakDeviceName, 0, sizeof mVarnakDeviceName);
        length = 0;
    }
    // Forces a terminator before the name is logged as a string. With a length of 5 the byte at
    // index 4 becomes 0; a length of 0 or one beyond the buffer ends the last byte of the array
    // instead.
    mVarnakDeviceName[length >= 1 && length <= sizeof mVarnakDeviceName ? length - 1 : sizeof mVarnakDeviceName - 1] =
        0;
    IOLog("Varnak Device name is %s ulDataLength:%d\n", mVarnakDeviceName, length);
    logIfFailed(mService.setProperty("VarnakUID", &mVarnakDeviceUID, sizeof mVarnakDeviceUID), "setProperty VarnakUID");
    logIfFailed(mService.setProperty("VarnakDeviceName", mVarnakDeviceName, sizeof mVarnakDeviceName), "setProperty VarnakDeviceName");
}

void QvDevice::scanDeviceDescriptor(USBByteBuffer& buffer)
{
    kext::scanDeviceDescriptor(m_DeviceDescriptor, buffer);
    JvChannelSettings& settings = getCurrentSettings();
    const VIDPID device = getVIDPID();
    // Applied once: the flag is cleared, so settings chosen later survive another scan. A rate of
    // 96000 drops to 44100, while 48000 and below stay as they are.
    if (mChannelSettingsCorrection && device.isDevice(kStereo16CorrectionDevice.idVendor,
                                                      kStereo16CorrectionDevice.idProduct)) {
        mChannelSettingsCorrection = false;
        settings.iInChannels = settings.iOutChannels = 2;
        settings.iInResolution = settings.iOutResolution = 16;
        settings.uConfiguration = 0;
        if (settings.iFrequency > 48000)
            settings.iFrequency = 44100;
    }
    // Reset for every device, so that a UID from an earlier scan cannot remain when the device is
    // not a Farlink.
    mVarnakDeviceUID = 0;
    if (device.isVarnakFarlink())
        readVarnakIdentity();
    IOLog("USB: %s\n", "INIT DEVICE SPECIFIC DATA");
    // Has to follow the descriptor scan, since its role tests read m_DeviceDescriptor, and has to
    // precede the configuration scan, whose synthesis is handed mDeviceSpecific.
    initDeviceSpecificData();
}

namespace {

// Raw corrections: bytes of the configuration descriptor set rewritten
// before the scan, by device.
struct RawCorrection {
    // Entries that a row does not fill are zero, and position 0 marks an unused entry, so the
    // first byte of a set cannot be corrected through this table.
    DeviceIdentity device;
    struct {
        uint16_t at;
        uint8_t value;
    } bytes[6];
};
constexpr RawCorrection kRawCorrections[] = {
    {kRawCorrectionDeviceA, {{kRawCorrectionAPosition, 1}}},
    {kRawCorrectionDeviceB, {{14, 1}, {15, 1}, {23, 1}, {24, 2}, {32, 1}, {33, 2}}},
    {kRawCorrectionDeviceC, {{14, 1}, {15, 2}}},
    {kRawCorrectionDeviceD,
     {{kRawCorrectionDPositions[0], 24},
      {kRawCorrectionDPositions[1], 24},
      {kRawCorrectionDPositions[2], 24},
      {kRawCorrectionDPositions[3], 24}}},
};

void applyRawCorrections(const VIDPID& device, USBByteBuffer& buffer)
{
    // There is no break after a match, so several rows for one device would all apply in table
    // order. Positions past the end are skipped: in a set of 33 bytes, position 32 is written and
    // 33 is not.
    for (const RawCorrection& c : kRawCorrections) {
        if (!c.device.matches(device.idVendor(), device.idProduct(), device.bcdDevice()))
            continue;
        for (const auto& b : c.bytes)
            if (b.at != 0 && b.at < buffer.getSize())
                buffer.mData[b.at] = b.value;
    }
}

} // namespace

bool QvDevice::scanConfigurationDescriptors(USBByteBuffer& buffer)
{
    QvIOTrace t(nullptr, 0);
    if (!buffer.mData || buffer.getSize() == 0) {
        t.trace("pUSBByteBuffer is NULL");
        return false;
    }
    const VIDPID device = getVIDPID();
    // Changes the caller's buffer in place, and must come before the scan because the objects are
    // built from these bytes.
    applyRawCorrections(device, buffer);

    auto* configuration = new (std::nothrow) QvConfigurationDescriptor;
    if (configuration) {
        if (!configuration->scan(buffer, device)) {
            delete configuration;
            t.trace(" pcDesc = NULL");
            return false;
        }
        // Once added, the object belongs to the list's contents; if the list refuses it, nothing
        // else refers to it and it is freed here.
        if (!m_cConfigurations.add(configuration))
            delete configuration;
    }
    // Walks the whole list rather than the set just added, so earlier configurations are visited
    // again when a further one is scanned.
    applyModelCorrections();

    t.trace("isKarnCompatible(), mInitSettings.mFlags[kBuildDummyDescriptor", isKarnCompatible(),
            mInitSettings.mFlags[kBuildDummyDescriptor]);
    if (USB::isInDummyDescriptorList(device) || isKarnCompatible() || mInitSettings.hasFeature(kBuildDummyDescriptor))
        buildDummyDescriptor();
    // Here the formats are built first and 32000 is removed afterwards, so the removal reaches the
    // synthesised formats too.
    if (kTemplateOnManyDevice.matches(device.idVendor(), device.idProduct(), device.bcdDevice())) {
        buildDummyDescriptor();
        disableAllByFrequency(32000);
    }
    return true;
}

void QvDevice::applyModelCorrections()
{
    const VIDPID device = getVIDPID();
    auto is = [&device](const DeviceIdentity& identity) {
        return identity.matches(device.idVendor(), device.idProduct(), device.bcdDevice());
    };
    if (is(kModelCorrectionDeviceE)) {
        disableAllByFrequency(88200);
        disableAllByFrequency(96000);
    }
    if (is(kModelCorrectionDeviceF)) {
        if (QvConfigurationDescriptor* first = getConfigurationDescriptor(0)) {
            // Index 1 is the second streaming part of alternate setting 1. Each lookup may come
            // back null, in which case that interface is left alone.
            for (uint8_t number : {1, 2}) {
                QvInterfaceDescriptor* interface = first->getInterface(number);
                QvInterfaceDescriptor* alternate = interface ? interface->getAlternateSetting(1) : nullptr;
                QvInterfaceDescriptorSpecificAS* part = alternate ? alternate->getAudioStreamingSpecific(1) : nullptr;
                if (part)
                    part->setNumChannels(8);
            }
        }
    }
    if (is(kModelCorrectionDeviceG)) {
        // Kernel stacks are small, so the structure is taken from the heap. If that fails, the
        // correction is skipped.
        auto* info = static_cast<APIDeviceInfo*>(memAllocZero(sizeof(APIDeviceInfo)));
        if (info) {
            getAPIDeviceInfo(*info);
            // The 16 bit formats go only when a 24 bit stereo format is found, so the device keeps
            // them otherwise. Both probes read the copy made above, so the first removal does not
            // influence the second.
            if (scanAPIDeviceInfo(*info, 0, 96000, 24, 2, true, false).found) {
                IOLog("USB: %s\n", "disable all 16 bit alternates (mode 1)");
                disableAllByResolution(16);
            }
            if (scanAPIDeviceInfo(*info, 0, 44100, 24, 2, true, true).found) {
                IOLog("USB: %s\n", "disable all 16 bit alternates (mode 3)");
                disableAllByResolution(16);
            }
            memFree(info, sizeof(APIDeviceInfo));
        }
    }
    if (is(kModelCorrectionDeviceH)) {
        for (int c = 0; c < m_cConfigurations.getCount(); ++c) {
            QvConfigurationDescriptor* configuration = getConfigurationDescriptor(c);
            for (int i = 0; i < configuration->getInterfaceCount(); ++i) {
                QvInterfaceDescriptor* interface = configuration->getInterfaceByIndex(i);
                // The interface is blanked but stays in the list, which keeps the index loop
                // valid.
                if (interface->isMidiInterface()) {
                    interface->bNumEndpoints = interface->bInterfaceClass = 0;
                    interface->bInterfaceSubClass = interface->bInterfaceProtocol = 0;
                    continue;
                }
                if (!interface->isAudioStreamingIn() && !interface->isAudioStreamingOut())
                    continue;
                // Index -1 stands for the interface's own setting, the rest for its alternates:
                // with two alternates, a runs through -1, 0 and 1.
                for (int a = -1; a < interface->getAlternateCount(); ++a) {
                    QvInterfaceDescriptor* alt = a < 0 ? interface : interface->getAlternateSettingByIndex(a);
                    for (int p = 0; p < alt->getAudioStreamingCount(); ++p) {
                        QvInterfaceDescriptorSpecificAS* part = alt->getAudioStreamingSpecific(p);
                        if (part->getNumChannels() >= 3)
                            part->clear();
                    }
                }
            }
        }
    }
}

void QvDevice::getAPIDeviceInfo(APIDeviceInfo& info)
{
    info.idVendor = m_DeviceDescriptor.idVendor;
    info.idProduct = m_DeviceDescriptor.idProduct;
    info.bcdDevice = m_DeviceDescriptor.bcdDevice;
    // The count comes from the device, so it is capped at the size of the fixed array before it is
    // used as a loop bound.
    info.numConfigurations = m_DeviceDescriptor.bNumConfigurations < kAPIMaxConfigurations
                                 ? m_DeviceDescriptor.bNumConfigurations
                                 : uint8_t(kAPIMaxConfigurations);
    const VIDPID device = getVIDPID();
    // A configuration not in the list leaves its entry as the caller supplied it;
    // applyModelCorrections therefore passes zeroed memory.
    for (int j = 0; j < info.numConfigurations; ++j)
        if (QvConfigurationDescriptor* configuration = getConfigurationDescriptor(j))
            configuration->getAPIConfigInfo(info.configurations[j], device);
}

bool QvDevice::buildInternalAPIDeviceInfo()
{
    // False means only that there is no structure to fill.
    if (!m_pAPIDeviceInfo)
        return false;
    getAPIDeviceInfo(*m_pAPIDeviceInfo);
    return true;
}

TALVO_KERNEL_END
