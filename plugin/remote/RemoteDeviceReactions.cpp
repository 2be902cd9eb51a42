// The remote device's reactions to the parameters it watches and to the
// repository's list actions.
#include "plugin/remote/RemoteDevice.h"

#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"

namespace {
// The repository reports that the synthesizer does not answer its requests
// or sends corrupt data; and that its cable numbers must be sent again.
constexpr int kActionCommunicationError = 33;
constexpr int kActionResendCables = 34;
} // namespace

void CRemoteDevice::CatchSignal(CParameterInstance* sender)
{
    if (sender)
        parameterChanged(sender->getParameter(), sender->getPart());
}

void CRemoteDevice::CatchSignal(CNotificationCaster* sender, int part)
{
    // A watched parameter casts itself with the part that changed.
    parameterChanged(dynamic_cast<CParameter*>(sender), part);
}

void CRemoteDevice::parameterChanged(CParameter* parameter, int part)
{
    if (!parameter)
        return;
    // A burst of bank and program changes of a part asks for its edit
    // buffer once.
    if (parameter == mPartBankParam || parameter == mPartPatchParam)
        noteBankOrPatchChange(part);
    else if (parameter == mFirmwareVersionStringParam && part == 0)
        checkFirmwareVersion();
    else if (parameter == mSyncInfoEventParam && part == 0 && parameter->getValue(0) == 1)
        noteSyncInformationEvent();
    else if (parameter == mDebugSyncTriggerLevelParam && part == 0)
        noteSyncTriggerLevel();
}

void CRemoteDevice::listAction(int action, int, int, void*)
{
    switch (action) {
    case kActionCommunicationError:
        mCommErrorWarningPending = true;
        break;
    case kActionResendCables:
        resendCableNumbers();
        break;
    default:
        break;
    }
}
