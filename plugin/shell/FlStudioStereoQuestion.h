#pragma once
// FL Studio 10 and later no longer compensate the delay of individual
// outputs: the plug-in asks once whether to switch to its stereo
// configuration and keeps the answer in its preferences.
#include "plugin/shell/HelpCallback.h"
#include "plugin/shell/HostRules.h"

class KPreferenceObject;

// For a host that asksFlStudioStereo: shows the question while
// ShowFL10StereoWarning is set ("Don't show again" clears it) and stores in
// Fl10StereoVersion whether "Use Stereo" was chosen. Answers the stereo mode
// the stored choice gives (kStereoModeFlStudio or kStereoModeNormal); other
// hosts get kStereoModeNormal without a question.
PlugInStereoMode decideFlStudioStereo(const HostIdentity& host, KPreferenceObject& preferences,
                                      Morvex::HelpCallback* help);
