#pragma once
// What every shared object that carries the plug-in core needs besides its
// entry points: the process-wide objects all plug-in objects of the process
// share (made by this library's static initialisers when the object is
// loaded) and the guarded creation of a plug-in object of a model variant.
#include "platform/vst2/VstTypes.h"

class CVSTPlugIn;
struct TalvoDeviceDefinition;

// Makes one plug-in object of a variant's definition.
using CorePlugInMaker = CVSTPlugIn* (*)(audioMasterCallback audioMaster, const TalvoDeviceDefinition* variant);

// One plug-in object of the variant made by `make`; null for a variant
// outside the table or a set-up that failed (nothing thrown reaches the host).
[[nodiscard]] CVSTPlugIn* CreateCorePlugIn(audioMasterCallback audioMaster, int variant, CorePlugInMaker make);
