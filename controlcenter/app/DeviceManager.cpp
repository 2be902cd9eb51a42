/*
 * Defines the registry object its header declares.
 */
#include "controlcenter/app/DeviceManager.h"

// Globals in other files may be constructed first.
TalvoDeviceManager gTalvoDeviceManager;
