/*
 * Decides from the stored flags and version text which page to show and returns the decision as a
 * plan, while changed flags go straight into the preferences. A plan field left unset means no
 * change, so each function fills in just what differs. The two callbacks read the ShowChanges flag
 * that the opening step leaves behind.
 */
#include "plugin/shell/WelcomePages.h"

#include "framework/io/File.h"
#include "plugin/editor/KPreferenceObject.h"
#include "plugin/shell/SequencerInfo.h"
#include "plugin/storage/SpecialFolders.h"
#include "platform/system/Log.h"

#include <syslog.h>

namespace {

constexpr int kChangesPage = 0;
constexpr int kWelcomePage = 1;
constexpr int kPageShown = 1;
constexpr int kPageClosed = 0;

// The page's expanded path when its file exists; empty (with a console line
// in the log) when not.
std::string existingPage(const char* path, const char* missingLine)
{
    const std::string expanded = expandSpecialFolders(path);
    // An expansion that comes back empty counts as a missing page and takes the same logged path.
    if (!expanded.empty() && Morvex::IO::File::Exists(expanded.c_str())) {
        return expanded;
    }
    platform::log::Writef(platform::log::Channel::Console, LOG_INFO, "%s\n", missingLine);
    return {};
}

} // namespace

WelcomePagePlan prepareWelcomePages(KPreferenceObject& preferences)
{
    WelcomePagePlan plan;
    const bool showWelcome = preferences.getBoolProperty("ShowWelcome");
    if (showWelcome) {
        const std::string welcome = existingPage("{common_appdata}/Morvex Music/Talvo ZN/Common/Welcome.htm",
                                                 "Welcome.htm page does not exist");
        if (!welcome.empty()) {
            plan.pageType = kWelcomePage;
            plan.page = kPageShown;
            plan.address = "file://" + welcome;
        }
    }
    // Compared before Version is overwritten below; the other order would never detect an update.
    const bool newVersion = preferences.getStringProperty("Version") != kPlugInVersionText;
    if (newVersion || preferences.getBoolProperty("ShowChanges")) {
        const std::string changes = existingPage("{common_appdata}/Morvex Music/Talvo ZN/Common/Changes.htm",
                                                 "Changes.htm page does not exist");
        if (!changes.empty()) {
            // With ShowWelcome on, the page type is not switched to changes here; that waits until
            // the welcome page is dismissed.
            if (!showWelcome) {
                plan.pageType = kChangesPage;
                plan.page = kPageShown;
            }
            plan.address = "file://" + changes;
            // Keeps the changes page due at later opens. Version is rewritten below, so the
            // version test alone would bring it up once.
            preferences.setBoolProperty("ShowChanges", true);
        }
    }
    preferences.setStringProperty("Version", kPlugInVersionText);
    return plan;
}

WelcomePagePlan onWelcomePageTypeChanged(int pageType, KPreferenceObject& preferences)
{
    WelcomePagePlan plan;
    if (pageType == kChangesPage && !preferences.getBoolProperty("ShowChanges")) {
        plan.page = kPageClosed;
    }
    return plan;
}

WelcomePagePlan onWelcomeDontShowAgain(int value, int pageType, KPreferenceObject& preferences)
{
    WelcomePagePlan plan;
    // Anything but a ticked box gives an empty plan and leaves the flags alone.
    if (value != 1) {
        return plan;
    }
    if (pageType == kChangesPage) {
        preferences.setBoolProperty("ShowChanges", false);
        plan.page = kPageClosed;
    } else if (pageType == kWelcomePage) {
        preferences.setBoolProperty("ShowWelcome", false);
        if (preferences.getBoolProperty("ShowChanges")) {
            // Only the type changes, so the page stays open; onWelcomePageTypeChanged then does
            // not close it, as ShowChanges is on.
            plan.pageType = kChangesPage;
        } else {
            plan.page = kPageClosed;
        }
    }
    return plan;
}
