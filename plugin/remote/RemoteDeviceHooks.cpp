// Steps of the remote device that the next stages of the model fill. Each
// entry leaves this file when its stage lands; the last one removes it.
#include "plugin/remote/RemoteDevice.h"

#include "plugin/util/DebugLog.h"

// The repository's value lists, "Current Patch", "Undo" and the two
// browsers: repository parameters stage.
void CRemoteDevice::createRepositoryParameters() {}

// "TalvoControl/Context Menu" with its list: triggered actions stage.
void CRemoteDevice::createContextMenu() {}

// "Remote Templates/Selected Template" and the user's templates: remote
// sets stage.
void CRemoteDevice::createRemoteSets() {}

// "Load Template File" and "Save Template File" with their lists: remote
// sets stage.
void CRemoteDevice::createTemplateFileParameters() {}

// The issue-report block of the USB tree: status stage.
void CRemoteDevice::unregisterIssueReport() {}

// Device arrival and loss drive the idle stage's connection steps; until
// then they are only logged.
void CRemoteDevice::deviceConnected(CHardwareInterface*)
{
    debug("IRQ: device connected\n");
}

void CRemoteDevice::deviceDisconnected(CHardwareInterface*)
{
    debug("IRQ: device disconnected\n");
}

// Reactions to watched parameters, repository lists and triggered actions:
// notifications stage.
void CRemoteDevice::execute(kTriggerActionsEnum, int, int, void*) {}
