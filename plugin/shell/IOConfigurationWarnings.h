#pragma once
// What the plug-in does when the synthesizer's USB IO configuration
// parameter changes: the side-chain warning under older Cubase, the warning
// about the 3 outputs / 1 input mode, and the output-mapping check when the
// third USB output pair goes off. Main thread (message boxes are modal).
#include "plugin/shell/HelpCallback.h"
#include "plugin/shell/HostRules.h"

#include <atomic>
#include <cstdint>

class KPreferenceObject;

// The last USB IO configuration list index seen by any plug-in object of
// the process (0 at start).
extern std::atomic<int32_t> gLastIOConfiguration;

// Reacts to the configuration list index `configuration` of part 0;
// deviceReady: the remote model has finished its init. Answers true when
// the caller must check the output mapping (configuration 0).
bool reactToIOConfiguration(int32_t configuration, bool deviceReady, const HostIdentity& host,
                            KPreferenceObject& preferences, Morvex::HelpCallback* help);
