#pragma once
// A message box offering "Don't show again", tied to the boolean property
// (named Show...Warning) of the plug-in's preference object that stores the
// user's choice: the box is shown only while the property is true, and
// ticking the check box sets it false in the object and stores it at once,
// for the other instances (KPreferenceObject::storeBoolProperty).
#include "plugin/shell/MsgBox.h"

#include <string>

class KPreferenceObject;

class CWarningPreference {
public:
    CWarningPreference(KPreferenceObject& preferences, std::string key);

    // The property's value; a key the object does not hold counts as on.
    bool IsEnabled() const;
    // Sets the property false and stores it; false when storing failed.
    bool Suppress() const;

    // Shows box modally (with its check box) when enabled; stores the
    // check box's choice. The box's result, or -1 when it was not shown.
    int RunModal(Morvex::MsgBox& box) const;

private:
    KPreferenceObject& mPreferences;
    std::string mKey;
};
