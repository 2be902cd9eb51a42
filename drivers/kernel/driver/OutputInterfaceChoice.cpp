// The output of the device that chooses it by interface (layout L3): the
// output pipe moves to the requested interface's alternate for the stream's
// resolution.
//
// Rule: a choice the device cannot take leaves the stream as it was. Every
// piece the switch needs (the device model, the configuration, the
// interface, its alternate, the alternate's output pipe) is looked up before
// the stream stops; the new interface and pipe are opened, and the output
// ring laid out for them, beside the interface in force, which is closed
// only once they are. A step that fails after the stop closes what it
// opened and lays the ring out again for the pipe in force. The input pipe
// stays: the input stream goes on whatever the output does.
//
//   the choice                              stream                      answer  test
//   the interface in force                  untouched                   true    AnOutputInterfaceChoiceKeepsThe-
//   no model, configuration, interface,     untouched (never stopped)   false     StreamRunningBothWays (interfaces
//     alternate or output pipe                                                    3 without the alternate and 7
//   the interface or its pipe does not      stopped, back on the pipe   false     missing; 5 taken, its input
//     open, the ring cannot be laid out     in force, started again               going on; DeviceControls.-
//   taken                                   stopped, on the new pipe,   true      L3ChoosesItsOutputByInterface
//                                           input kept, started again
#include "drivers/kernel/driver/DeviceControls.h"
#include "drivers/tools/StepLog.h"

#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "drivers/kernel/streaming/PcmCoders.h"
#include "drivers/kernel/usb/QvInterfaceDescriptor.h"
#include "drivers/kernel/usb/QvPipeDescriptor.h"
#include "platform/iokit/kernel/IOLib.h"

TALVO_KERNEL_BEGIN

namespace {

// The interface alternate a choice needs, with its output pipe; null (and
// logged) when the device has none.
QvInterfaceDescriptor* outputAlternate(QvDevice& device, uint8_t number, uint16_t alternate)
{
    QvConfigurationDescriptor* configuration = device.getConfigurationDescriptor(0);
    if (!configuration) {
        IOLog("found NO config!!!\n");
        return nullptr;
    }
    IOLog("found config %d, %d interfaces\n", 0, configuration->getInterfaceCount());
    IOLog("curAlternateNumber %d\n", alternate);
    QvInterfaceDescriptor* interface = configuration->getInterface(number);
    if (!interface) {
        IOLog("1624: No interface N. %d\n", number);
        return nullptr;
    }
    QvInterfaceDescriptor* setting = interface->getAlternateSetting(alternate);
    if (!setting) {
        IOLog("1624: No interface %d for alternate %d\n", number, alternate);
        return nullptr;
    }
    if (!setting->getIsocOutPipe()) {
        IOLog("m_pcOutPipeIsoc is NULL\nCan't init m_pcOutPipeIsoc, no m_pcOutPipeIsoc\n");
        return nullptr;
    }
    return setting;
}

} // namespace

bool usbApplyInterfaceSelector(QvKernelDeviceTalvo& service, uint16_t, uint16_t, const XsDeviceControls& current,
                               XsDeviceControls& requested, bool&, bool&)
{
    const uint8_t number = requested.cOut.iSelector;
    if (number == current.cOut.iSelector)
        return true;
    const unsigned chosen = number >= 1 && number <= 8 ? number - 1u : 0;
    IOLog("newInterfaceNumber - clock source %d %d\n", number, current.cOut.cEndpoints[chosen].iAuxUnit);
    QvDevice* device = service.getDevice();
    if (!device) {
        IOLog("!!! cKernelDevice.m_pDevice null\n");
        return false;
    }
    const uint32_t bits = device->getCurrentSettings().iOutResolution;
    const uint16_t alternate = bits == 24 ? 2 : bits == 16 ? 1 : 0;
    QvInterfaceDescriptor* setting = outputAlternate(*device, number, alternate);
    if (!setting) {
        IOLog("output interface %d refused, the output stays\n", number);
        return false;
    }
    QvInterfaceDescriptor* const oldInterface = device->m_pcOutInterface;
    QvPipeDescriptor* const oldPipe = device->m_pcOutPipeIsoc;
    if (oldInterface && oldInterface->bInterfaceNumber == number)
        return true;

    const bool wasStreaming = device->m_bStreamingStarted;
    if (wasStreaming) {
        device->stopStreaming(false);
        IOSleep(100);
    }
    const PcmDecoder coder = alternate == 1 ? pcmFrom16LSB : pcmFrom24LSB;
    QvInterfaceDescriptor* opened = setting;
    IOLog("1624: matchInterface returned %d\n", service.matchInterface(opened, true));
    QvPipeDescriptor* pipe = opened ? opened->getIsocOutPipe() : nullptr;
    IOLog("init out pipe\n");
    bool taken = pipe && pipe->initPipe();
    IOLog("Change Interface Alternate %d %d\n", number, alternate);
    taken = taken && device->mIsocOut.alloc(device->isUSB2Device(), pipe, coder, device->getStreamingType());
    if (!taken) {
        // Back to the interface in force, which was never closed.
        IOLog("Can't init m_pcOutPipeIsoc for interface %d, the output stays\n", number);
        if (pipe)
            pipe->closePipe();
        if (opened)
            opened->close(false);
        logIfFailed(device->mIsocOut.alloc(device->isUSB2Device(), oldPipe, coder, device->getStreamingType()),
                    "laying the output ring out again");
        if (wasStreaming)
            device->startStreamAfterConfig();
        return false;
    }
    if (oldPipe)
        oldPipe->closePipe();
    if (oldInterface)
        oldInterface->close(false);
    device->m_pcOutInterface = opened;
    device->m_pcOutPipeIsoc = pipe;
    IOLog("Set m_pcOutPipeIsoc for interface %p (%d)\n", static_cast<void*>(opened), number);
    logIfRefused(device->checkBandwidthForPipe(pipe), "checkBandwidthForPipe");
    device->startStreamAfterConfig();
    return true;
}

TALVO_KERNEL_END
