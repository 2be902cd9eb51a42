// The remote device's reactions to the parameters it watches and to the
// repository's list actions.
#include "plugin/remote/RemoteDevice.h"

#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/repository/RepositoryLists.h"
#include "plugin/repository/SaveProblems.h"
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
    // Bank and program changes write the model (inside the gate, where the
    // cast comes from) and note the edit-buffer request lock-free: they run
    // on any thread. A burst of them asks for the part's edit buffer once.
    if (parameter == mProgramChangeParams[0] || parameter == mProgramChangeParams[1] ||
        parameter == mProgramChangeParams[2]) {
        programChangeSignal(parameter, part);
        return;
    }
    if (parameter == mPartBankParam || parameter == mPartPatchParam) {
        noteBankOrPatchChange(part);
        return;
    }
    int kind = 0, bit = 0;
    if (!reactionTo(parameter, part, kind, bit))
        return;
    // The audio thread's host value (a visit of the gate) or a state the
    // host hands over (a hold inside its call, on any thread): the idle step
    // does it on the main thread, after the host's call, as part of the
    // change that started it. A soft knob only sets model values (its
    // report waits for the idle step): it runs inside the host's call too,
    // so a save that decoded the change writes what it set.
    const bool softknob = kind >= CDeferredReactions::kSoftknob &&
                          kind < CDeferredReactions::kSoftknob + CDeferredReactions::kSoftknobs;
    const bool deferred = softknob ? mGate.visitingHere() : mGate.deferringHere();
    if (deferred)
        mDeferredReactions.mark(kind, bit, CModelGate::Change::order(&mGate));
    else
        react(kind, bit);
}

bool CRemoteDevice::reactionTo(CParameter* parameter, int part, int& kind, int& bit) const
{
    using R = CDeferredReactions;
    bit = 0;
    for (int n = 0; n < R::kSoftknobs; ++n)
        if (parameter == mSoftknobValueParams[n] && part == 0) {
            // The soft knob of the part the panel shows now, also when the
            // reaction runs later.
            kind = R::kSoftknob + n;
            bit = mPanelPartParam ? mPanelPartParam->getListIndex(0) : 0;
            return bit >= 0 && bit < kParts;
        }
    const bool partInRange = part >= 0 && part < kParts;
    if (parameter == mHelpMenuParam && part == 0)
        kind = R::kHelpMenu;
    else if ((parameter == mSearchParam || parameter == mCategoryFilterParam) && part == 0)
        kind = R::kSearch;
    else if (parameter == mIOConfigurationParam && part == 0)
        kind = R::kIOConfiguration;
    else if (parameter == mDirectMonitoringParam && partInRange)
        kind = R::kDirectMonitoring, bit = part;
    else if ((parameter == mOutputSelect2Param || parameter == mOutputSelect3Param) && partInRange)
        kind = R::kOutputSelect, bit = part;
    else if (parameter == mFirmwareVersionStringParam && part == 0)
        kind = R::kFirmwareVersion;
    else if (parameter == mSyncInfoEventParam && part == 0 && parameter->getValue(0) == 1)
        kind = R::kSyncInformation;
    else if (parameter == mDebugSyncTriggerLevelParam && part == 0)
        kind = R::kSyncTriggerLevel;
    else {
        // An arpeggiator command acts when set to 1.
        for (int n = 0; n < 5; ++n)
            if (parameter == mArpActionParams[n] && partInRange && parameter->getValue(part) == 1) {
                kind = R::kArpCommand + n;
                bit = part;
                return true;
            }
        return false;
    }
    return true;
}

void CRemoteDevice::react(int kind, int bit)
{
    using R = CDeferredReactions;
    if (kind >= R::kSoftknob && kind < R::kSoftknob + R::kSoftknobs) {
        softknobValueSignal(kind - R::kSoftknob, bit);
        return;
    }
    switch (kind) {
    case R::kHelpMenu:
        helpMenuSignal();
        break;
    case R::kSearch:
        searchSignal();
        break;
    case R::kIOConfiguration:
        ioConfigurationSignal();
        break;
    case R::kOutputSelect:
        outputSelectSignal(bit);
        break;
    case R::kDirectMonitoring:
        directMonitoringSignal(bit);
        break;
    case R::kFirmwareVersion:
        checkFirmwareVersion();
        break;
    case R::kSyncInformation:
        noteSyncInformationEvent();
        break;
    case R::kSyncTriggerLevel:
        noteSyncTriggerLevel();
        break;
    default:
        if (kind >= R::kArpCommand && kind < R::kKinds)
            arpCommandSignal(kind - R::kArpCommand, bit);
        break;
    }
}

void CRemoteDevice::runDeferredReactions()
{
    mDeferredReactions.take([this](int kind, int bit, uint64_t order) { reactLate(kind, bit, order); });
}

void CRemoteDevice::runDeferredSoftknobs()
{
    for (int knob = 0; knob < CDeferredReactions::kSoftknobs; ++knob)
        mDeferredReactions.take(CDeferredReactions::kSoftknob + knob,
                                [this](int kind, int bit, uint64_t order) { reactLate(kind, bit, order); });
}

void CRemoteDevice::reactLate(int kind, int bit, uint64_t order)
{
    // What it sets carries the order of the change it reacts to.
    const CModelGate::Change change(mGate, order);
    react(kind, bit);
}

void CRemoteDevice::softknobValueSignal(int knob, int part)
{
    // The soft knob of the part the panel showed takes the synthesizer's value.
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
    case RepositoryLists::kActionSaveProblem:
        // A save the user is to hear of, told as the other warnings are.
        if (const auto* problem = static_cast<const CSaveProblem*>(node))
            warnUser(problem->text.c_str(), problem->detail.c_str());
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
