// Device operations whose owners are not built yet: the stream engine (its
// client table, stream set-up and recovery, control applications) and the
// device command dispatcher. Each answers as a device without them would:
// no client can attach, no stream runs, no command is served. The few that
// only read or clear the device state block do so.
#include "drivers/kernel/driver/QvDevice.h"
#include "drivers/kernel/driver/QvKernelDeviceTalvo.h"
#include "platform/iokit/kernel/IOLib.h"

TALVO_KERNEL_BEGIN

void QvDevice::setConverters(PcmEncoder) {}

int QvDevice::attachStreamingClient(uint64_t, AudioSM*, uint32_t, uint32_t)
{
    IOLog("USB: %s\n", "attachClient: no client table");
    return -1;
}
bool QvDevice::detachStreamingClient(uint64_t) { return false; }
bool QvDevice::isStreamingClientAttached(uint64_t) const { return false; }
uint32_t QvDevice::countStreamingClients() const { return 0; }

void QvDevice::onClientClosed(uint64_t client)
{
    // A closing client gives up the exclusive inputs and outputs it owned.
    DriverSM* sm = getDriverSM();
    if (!sm || client == 0)
        return;
    if (sm->mInputsExclusiveOwner.load() == client)
        sm->mInputsExclusiveOwner = 0;
    if (sm->mOutputsExclusiveOwner.load() == client)
        sm->mOutputsExclusiveOwner = 0;
}

void QvDevice::setReadChannels(int inputs, int outputs)
{
    mDeviceSpecific.mReadNumInputs = inputs;
    mDeviceSpecific.mReadNumOutputs = outputs;
}

// Settings setters keep the current value: the device-specific requests
// that change it are not built.
void QvDevice::setDigitalOutSelector(uint32_t) {}
void QvDevice::setCpldByte(uint8_t) {}
uint32_t QvDevice::setClockSource(uint32_t) { return getZkExtData().mClockSource; }
uint32_t QvDevice::setUSB1Mode(uint32_t) { return getZkExtData().mUSB1Mode; }
uint32_t QvDevice::setDigitalOutMode(uint32_t) { return getZkExtData().mDigitalOutMode; }
void QvDevice::writeWolfsonRegister(uint16_t, uint16_t, uint16_t) {}
// There is no vendor port: no level meters, no control port.
bool QvDevice::readLevelInfo(uint8_t (&)[64]) { return false; }
bool QvDevice::sendCPort(const uint8_t*, uint32_t) { return false; }

void QvDevice::getVarnakChannelMap(JV_Varnak_ChannelMap& map)
{
    DriverSM* sm = getDriverSM();
    for (int i = 0; i < 8; ++i) {
        map.mInputCodes[i] = sm ? sm->mVarnakInputMap[i] : kVarnakNoChannel;
        map.mOutputCodes[i] = sm ? sm->mVarnakOutputMap[i] : kVarnakNoChannel;
    }
}
void QvDevice::setVarnakChannelMap(const JV_Varnak_ChannelMap&, bool) {}

void QvDevice::getVarnakConfigAndChannelMap(JV_Varnak_ConfigAndMap& config)
{
    const JvChannelSettings& s = getCurrentSettings();
    config.mSampleRate = s.iFrequency;
    config.mInputChannels = s.iInChannels;
    config.mInputBits = s.iInResolution;
    config.mOutputChannels = s.iOutChannels;
    config.mOutputBits = s.iOutResolution;
    getVarnakChannelMap(config.mChannelMap);
}
void QvDevice::setVarnakConfigAndChannelMap(const JV_Varnak_ConfigAndMap&) {}
IOReturn QvDevice::setVarnakDeviceName(const char*) { return kIOReturnUnsupported; }

TALVO_KERNEL_END
