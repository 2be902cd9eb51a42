#pragma once
// The user at the alerts, for tests: answers queued before an alert runs are
// taken in order, one per alert; every alert that was shown is recorded.
// Main thread only, like the alerts themselves.
#include "platform/cocoa/NSAlert.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::cocoa::script {

struct AlertAnswer {
    AlertAnswer(NSInteger code = NSAlertFirstButtonReturn, std::optional<bool> tick = std::nullopt, bool help = false)
        : returnCode(code), suppression(tick), pressHelp(help)
    {
    }
    // The button pressed (NSAlertFirstButtonReturn ...).
    NSInteger returnCode;
    // The suppression check box's state when the button is pressed; unset
    // leaves it as shown.
    std::optional<bool> suppression;
    // Press Help first (only when the alert shows it).
    bool pressHelp;
};

// What one alert showed.
struct ShownAlert {
    std::string messageText;
    std::string informativeText;
    std::string windowTitle;
    NSAlertStyle style = NSWarningAlertStyle;
    std::vector<std::string> buttons;
    std::string defaultButton; // title of the window's default button; empty: none
    bool suppressionShown = false;
    std::string suppressionTitle;
    bool suppressionState = false; // as shown, before the user's answer
    bool helpShown = false;
    bool sheet = false;
};

// A modal alert with no queued answer is answered with its first button.
void QueueAlertAnswer(const AlertAnswer& answer);
const std::vector<ShownAlert>& ShownAlerts();
// Forgets queued answers and shown alerts.
void ResetAlerts();

// The user answers the sheet that is open (the most recent one); false when
// no sheet is open.
[[nodiscard]] bool AnswerOpenSheet(const AlertAnswer& answer);

} // namespace platform::cocoa::script
