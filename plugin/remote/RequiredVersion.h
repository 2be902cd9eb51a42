#pragma once
// The firmware operating-system version this plug-in requires: the
// "ZNOSVersion" text of the plug-in core's Info.plist, else the version it
// was built for.
#include <string>

std::string requiredFirmwareVersion();
