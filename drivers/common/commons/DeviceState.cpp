// Device state, the small queries the other commons build on, and the device
// command helpers.
#include "drivers/common/commons/JvAudioPluginClassCommons.h"

#include "drivers/common/DeviceIdentities.h"
#include "drivers/common/VIDPID.h"
#include "drivers/common/BuildNamespace.h"

// Answers short questions about the device and carries its commands to the driver. Identity
// questions are settled from mDeviceInfo, while state is read from the driver record; when that
// record is absent, those queries answer false, null or default settings. The command helpers all
// use the one request record mDispatch for arguments and reply, so each holds its lock from the
// first write to the last read. They build on one another, which requires that lock to be
// recursive.
TALVO_DRIVER_BEGIN

JvAudioPluginClassCommons::JvAudioPluginClassCommons() = default;
JvAudioPluginClassCommons::~JvAudioPluginClassCommons() = default;

// Gives the rate from the copy that createIOBuffers takes, so it can differ from currentSettings
// until the buffers are next rebuilt.
uint32_t JvAudioPluginClassCommons::getFrequency()
{
    return m_cTrueChannels.iFrequency;
}

bool JvAudioPluginClassCommons::isUSB2Device() const
{
    return m_pDriverSM && m_pDriverSM->mHighSpeed != 0;
}

bool JvAudioPluginClassCommons::isRunningStream() const
{
    if (!m_pDriverSM)
        return false;
    // A client counts as streaming when a slot carries its ID and a nonzero output ring; slots of
    // other clients are passed over.
    for (const ClientData& slot : m_pDriverSM->mClients)
        if (slot.mOutputRing != 0 && slot.mClientID == mClientID)
            return true;
    return false;
}

bool JvAudioPluginClassCommons::isVantrelBulkDevice() const
{
    // The answer depends on the connection speed as well as the identity. Without a driver record
    // the device is treated as not high speed.
    return VIDPID::fromDeviceInfo(mDeviceInfo).isVantrelBulkDevice(isUSB2Device());
}

bool JvAudioPluginClassCommons::isVantrelBulkInIsocOutDevice() const
{
    return VIDPID::fromDeviceInfo(mDeviceInfo).isVantrelBulkInIsocOutDevice(isUSB2Device());
}

bool JvAudioPluginClassCommons::isVarnakFarlink() const
{
    return VIDPID::fromDeviceInfo(mDeviceInfo).isVarnakFarlink();
}

// Returns a pointer into the driver record itself, not a copy, so it must not be used after that
// record goes away. Null means no record or an empty group.
XsEndpoint* JvAudioPluginClassCommons::getControlsEndpoint(bool isInput) const
{
    if (!m_pDriverSM)
        return nullptr;
    XsControlGroup& group = isInput ? m_pDriverSM->mControls.cIn : m_pDriverSM->mControls.cOut;
    if (group.iCount < 1)
        return nullptr;
    // In mode 1 the selector is not consulted and the first endpoint stands for the group.
    if (group.iMode == 1)
        return &group.cEndpoints[0];
    // The selector is one-hot: 0x08 is bit 3 and picks endpoint 3. Values with no bit or several
    // bits, such as 0x06, fall to endpoint 0 together with 0x01.
    switch (group.iSelector) {
    case 0x02: return &group.cEndpoints[1];
    case 0x04: return &group.cEndpoints[2];
    case 0x08: return &group.cEndpoints[3];
    case 0x10: return &group.cEndpoints[4];
    case 0x20: return &group.cEndpoints[5];
    case 0x40: return &group.cEndpoints[6];
    case 0x80: return &group.cEndpoints[7];
    default: return &group.cEndpoints[0];
    }
}

JvChannelSettings JvAudioPluginClassCommons::currentSettings() const
{
    return m_pDriverSM ? m_pDriverSM->mChannelSettings : JvChannelSettings{};
}

bool JvAudioPluginClassCommons::digitallyLocked() const
{
    return m_pDriverSM && (m_pDriverSM->mZkExtData.mDigitalLock & 1) != 0;
}

bool JvAudioPluginClassCommons::isHighRateMonoDevice() const
{
    return identityInList(kHighRateMonoDevices, mDeviceInfo.idVendor, mDeviceInfo.idProduct, mDeviceInfo.bcdDevice);
}

bool JvAudioPluginClassCommons::isMirrorResolutionDevice() const
{
    return identityInList(kMirrorResolutionDevices, mDeviceInfo.idVendor, mDeviceInfo.idProduct,
                          mDeviceInfo.bcdDevice);
}

bool JvAudioPluginClassCommons::isSixOutputDevice() const
{
    return isDevice(kVantrelVendorID, kSixOutputProductID);
}

bool JvAudioPluginClassCommons::hasNoInputs() const
{
    return mDeviceInfo.features.mFlags[kSpecFeatureNoInputs] == 1;
}

bool JvAudioPluginClassCommons::isDevice(uint16_t vendor, uint16_t product) const
{
    return mDeviceInfo.idVendor == vendor && mDeviceInfo.idProduct == product;
}

// The caller must keep the returned lock in a named variable, or it is released at once. When
// there is no lock to take, an empty one is returned and the caller proceeds without holding
// anything.
std::unique_lock<platform::RecursiveMutex> JvAudioPluginClassCommons::holdRequestRecord()
{
    platform::RecursiveMutex* lock = requestRecordLock();
    return lock ? std::unique_lock(*lock) : std::unique_lock<platform::RecursiveMutex>();
}

// Arguments and reply share the record, so a caller that passes or reads words must already hold
// it around this call.
bool JvAudioPluginClassCommons::sendCommand(uint32_t command)
{
    const auto record = holdRequestRecord();
    mDispatch.body.dispatch.command() = command;
    return callDriver(Req_Dispatch);
}

// Returns the reply's second word with its sign extended, so a reply of 0xFFFFFFFF reads as -1,
// the same as a failure. With markFailure the record itself also holds that value for code that
// reads the word afterwards.
long JvAudioPluginClassCommons::commandWord(uint32_t command, bool markFailure)
{
    const auto record = holdRequestRecord();
    if (!sendCommand(command)) {
        if (markFailure)
            mDispatch.body.dispatch.words[1] = uint32_t(-1);
        return -1;
    }
    return long(int32_t(mDispatch.body.dispatch.words[1]));
}

bool JvAudioPluginClassCommons::commandSet(uint32_t command, uint32_t value)
{
    // Taken before the value is stored, so no other request can replace it before the command goes
    // out.
    const auto record = holdRequestRecord();
    mDispatch.body.dispatch.words[1] = value;
    return sendCommand(command);
}

// Folds failure into a value the caller picks; use readReplyWord where that value could also be a
// real reply.
uint32_t JvAudioPluginClassCommons::requestWord(uint32_t request, uint32_t failed)
{
    uint32_t word = 0;
    return readReplyWord(request, word) ? word : failed;
}

bool JvAudioPluginClassCommons::readReplyWord(uint32_t request, uint32_t& word)
{
    const auto record = holdRequestRecord();
    // On failure the caller's word is left as it was.
    if (!callDriver(request))
        return false;
    word = mDispatch.body.words[0];
    return true;
}

TALVO_DRIVER_END
