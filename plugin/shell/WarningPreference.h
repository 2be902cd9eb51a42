#pragma once
// A message box offering "Don't show again", tied to the boolean preference
// (named Show...Warning) that stores the user's choice: the box is shown
// only while the preference is true (or unset), and ticking the check box
// writes false and synchronises the domain at once.
#include "plugin/shell/MsgBox.h"

#include <string>

class CWarningPreference {
public:
    // key: the preference's name; domain: its preference domain (the plug-in
    // core's by default).
    explicit CWarningPreference(std::string key, std::string domain = {});

    // True unless the preference holds false.
    bool IsEnabled() const;
    // Stores false and synchronises the domain; false when that failed.
    bool Suppress() const;

    // Shows box modally (with its check box) when enabled; stores the
    // check box's choice. The box's result, or -1 when it was not shown.
    int RunModal(Morvex::MsgBox& box) const;

private:
    std::string mKey;
    std::string mDomain;
};
