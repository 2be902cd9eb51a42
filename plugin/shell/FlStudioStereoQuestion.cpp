/*
 * Settles the stereo mode in two steps: the question may update a stored preference, then the mode
 * is read from that preference. An earlier answer therefore still counts when the question brings
 * no new one.
 */
#include "plugin/shell/FlStudioStereoQuestion.h"

#include "plugin/editor/KPreferenceObject.h"
#include "plugin/shell/MsgBox.h"
#include "plugin/shell/WarningPreference.h"
#include "plugin/util/DebugLog.h"

PlugInStereoMode decideFlStudioStereo(const HostIdentity& host, KPreferenceObject& preferences,
                                      Morvex::HelpCallback* help)
{
    if (!asksFlStudioStereo(host)) {
        return kStereoModeNormal;
    }
    CWarningPreference question(preferences, "ShowFL10StereoWarning");
    Morvex::MsgBox box("Talvo ZN Output configuration",
                       "This version of FL Studio does not support delay compensated individual outs anymore.\n\n"
                       "Switch Talvo Control to STEREO for compatibility?",
                       nullptr, 2, Morvex::kMsgBoxCustom, true, "Use Stereo", "Cancel", nullptr, nullptr, help);
    const int result = question.RunModal(box);
    // A negative result leaves the stored choice as it was.
    if (result >= 0) {
        // Only the low four bits name the button, so a flag above them does not matter: 0x401 &
        // 0xF is 1.
        preferences.setBoolProperty("Fl10StereoVersion", (result & 0xF) == 1);
    }
    if (!preferences.getBoolProperty("Fl10StereoVersion")) {
        return kStereoModeNormal;
    }
    debug("Enabling FL10 compatibility mode\n");
    return kStereoModeFlStudio;
}
