#pragma once
// The application's process-wide device registry, constructed before main
// and destroyed after it.
#include "device/registry/TalvoDeviceManager.h"

extern TalvoDeviceManager gTalvoDeviceManager;
