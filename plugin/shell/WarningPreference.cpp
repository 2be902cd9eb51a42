/*
 * Ties a message box to one stored flag: RunModal rereads the flag, asks IsEnabled, shows the box
 * and passes a ticked check box on to Suppress. The object keeps a reference to the preferences,
 * which must outlive it.
 */
#include "plugin/shell/WarningPreference.h"
#include "plugin/util/StepLog.h"

#include "plugin/editor/KPreferenceObject.h"
#include "platform/system/Log.h"

#include <syslog.h>
#include <utility>

CWarningPreference::CWarningPreference(KPreferenceObject& preferences, std::string key)
    : mPreferences(preferences), mKey(std::move(key))
{
}

bool CWarningPreference::IsEnabled() const
{
    return !mPreferences.hasProperty(mKey) || mPreferences.getBoolProperty(mKey);
}

bool CWarningPreference::Suppress() const
{
    if (mPreferences.storeBoolProperty(mKey, false))
        return true;
    platform::log::Writef(platform::log::Channel::System, LOG_ERR, "Could not store preference %s", mKey.c_str());
    return false;
}

int CWarningPreference::RunModal(Morvex::MsgBox& box) const
{
    // Another instance's choice counts from the moment it is stored.
    if (mPreferences.hasProperty(mKey))
        debugIfFailed(mPreferences.readPreference(mKey), "readPreference");
    if (!IsEnabled())
        return -1;
    box.SetDontShowAgain(true);
    const int result = box.RunModal();
    // The bit stays in the returned result. Callers must test for -1 first, since -1 has this bit
    // set too.
    if (result & Morvex::Cocoa::kDontShowAgainBit)
        Suppress();
    return result;
}
