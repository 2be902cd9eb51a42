// Steps of the remote device that the next stages of the model fill. Each
// entry leaves this file when its stage lands; the last one removes it.
#include "plugin/remote/RemoteDevice.h"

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
