#pragma once
// The welcome and changes pages the editor shows after an install or an
// update: which page open prepares, and what the user's answers on the
// pages do. The plug-in object applies the plan to the internal parameters
// "Internal System Info/Display Welcome Page Type" (0 changes, 1 welcome),
// "Internal System Info/Display Welcome Page" (1 shown, 0 closed) and the
// page address (entry 0 of the page parameter's value list).
#include <optional>
#include <string>

class KPreferenceObject;

struct WelcomePagePlan {
    std::optional<int> pageType;
    std::optional<int> page;
    std::string address;  // "file://" + path; empty: leave as it is
};

// At open: the welcome page while ShowWelcome is set and the file exists;
// the changes page after a version change (or while ShowChanges is set) when
// its file exists, which then sets ShowChanges; Version becomes the running
// version. A missing page is reported on standard error.
WelcomePagePlan prepareWelcomePages(KPreferenceObject& preferences);

// The page type changed to `pageType`: the changes page (0) closes at once
// when ShowChanges is off.
WelcomePagePlan onWelcomePageTypeChanged(int pageType, KPreferenceObject& preferences);

// "Don't show again" changed to `value` on the page of type `pageType`.
WelcomePagePlan onWelcomeDontShowAgain(int value, int pageType, KPreferenceObject& preferences);
