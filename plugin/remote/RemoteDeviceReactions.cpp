// The remote device's reactions to the parameters it watches and to the
// repository's list actions.
#include "plugin/remote/RemoteDevice.h"

#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/util/DebugLog.h"

#include <string>

namespace {
// The repository reports that the synthesizer does not answer its requests
// or sends corrupt data; and that its cable numbers must be sent again.
constexpr int kActionCommunicationError = 33;
constexpr int kActionResendCables = 34;
constexpr int kActionCompare = 20;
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
    for (int n = 0; n < 3; ++n)
        if (parameter == mSoftknobValueParams[n] && part == 0)
            softknobValueSignal(n);
    if (parameter == mHelpMenuParam && part == 0)
        helpMenuSignal();
    else if ((parameter == mSearchParam || parameter == mCategoryFilterParam) && part == 0)
        searchSignal();
    else if (parameter == mProgramChangeParams[0] || parameter == mProgramChangeParams[1] ||
             parameter == mProgramChangeParams[2])
        programChangeSignal(parameter, part);
    else if (parameter == mPartBankParam || parameter == mPartPatchParam)
        noteBankOrPatchChange(part);
    else if (parameter == mIOConfigurationParam && part == 0)
        ioConfigurationSignal();
    else if (parameter == mDirectMonitoringParam)
        directMonitoringSignal(part);
    else if (parameter == mOutputSelect2Param || parameter == mOutputSelect3Param)
        outputSelectSignal(part);
    else if (parameter == mFirmwareVersionStringParam && part == 0)
        checkFirmwareVersion();
    else if (parameter == mSyncInfoEventParam && part == 0 && parameter->getValue(0) == 1)
        noteSyncInformationEvent();
    else if (parameter == mDebugSyncTriggerLevelParam && part == 0)
        noteSyncTriggerLevel();
    else
        for (CParameter* command : mArpActionParams)
            if (parameter == command)
                arpCommandSignal(parameter, part);
}

void CRemoteDevice::softknobValueSignal(int knob)
{
    // The soft knob of the part the panel shows takes the synthesizer's value.
    const int part = mPanelPartParam ? mPanelPartParam->getListIndex(0) : 0;
    CParameter* handler = lookUp("Softknobs/Softknob " + std::to_string(knob + 1));
    if (handler)
        handler->setValueAndAutomate(part, mSoftknobValueParams[knob]->getListIndex(part), true, true);
}

void CRemoteDevice::listAction(int action, int list, int value, void* node)
{
    switch (action) {
    case kActionCompare:
        execute(static_cast<kTriggerActionsEnum>(action), list, value, node);
        break;
    case RepositoryLists::kActionRemoteSetEntry:
        loadRemoteSetFile(node);
        break;
    case RepositoryLists::kActionRemoteSetSaveTarget:
        saveRemoteSetFile(node);
        break;
    case RepositoryLists::kActionRemoteSetSaveAsNew:
        saveRemoteSetAsNewFile(node);
        break;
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

// The idle step notices arrival and loss itself; the link's calls are logged.
void CRemoteDevice::deviceConnected(CHardwareInterface*)
{
    debug("IRQ: device connected\n");
}

void CRemoteDevice::deviceDisconnected(CHardwareInterface*)
{
    debug("IRQ: device disconnected\n");
}
