/*
 * Writes one fixed line to the debug log, nothing more.
 */
#include "controlcenter/app/ServiceModeNotice.h"

#include "plugin/util/DebugLog.h"

void DisplaySuperSecretText() { debug("Service mode: no sound banks will be installed\n"); }
