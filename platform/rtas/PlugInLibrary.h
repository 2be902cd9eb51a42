#pragma once
// The library's plug-in creation and closing and its selector dispatch, as
// a plug-in file's entry points hand them over. One group per loaded file.
#include "platform/rtas/PlugInHost.h"

class CEffectGroup;
typedef CEffectGroup* (*RtasGroupFactory)();

// Creates the group with the factory and lets it define itself; 0, or
// kRtasNoGroupErr when no group could be made.
int16_t CreateRtasPlugIn(const SRtasHostContext* host, RtasGroupFactory factory);
// Deletes every remaining process and the group.
void CloseRtasPlugIn();
// Runs one host call; the library's status.
[[nodiscard]] ComponentResult DispatchRtasSelector(int32_t selector, SRtasCall* call);
