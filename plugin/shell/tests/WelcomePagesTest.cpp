/*
 * Checks which page, if any, is offered at start, and how answers on the pages change the
 * preferences and what is shown next. The fixture registers the preferences before a test body
 * runs; the tests then place page files or set flags and call the functions directly. ShowWelcome,
 * ShowChanges and Version carry the state from one call to the next, so the order of steps inside
 * a test matters.
 */
#include "plugin/shell/WelcomePages.h"

#include "plugin/shell/PlugInPreferences.h"

#include "drivers/common/DriverIdentifiers.h"
#include "platform/system/testing/TempRoot.h"
#include "plugin/editor/KPreferenceObject.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kCommon = "/Library/Application Support/Morvex Music/Talvo ZN/Common/";

class WelcomePages : public ::testing::Test {
protected:
    WelcomePages() { registerPlugInPreferences(mPreferences); }
    // ASSERT_TRUE returns from the function it stands in, which must be void: a failed write ends
    // this helper, not the calling test.
    void pages(bool welcome, bool changes)
    {
        if (welcome) {
            ASSERT_TRUE(mRoot.WriteFile(kCommon + "Welcome.htm", "<html/>"));
        }
        if (changes) {
            ASSERT_TRUE(mRoot.WriteFile(kCommon + "Changes.htm", "<html/>"));
        }
    }
    platform::test::TempRoot mRoot;
    KPreferenceObject mPreferences{kTalvoPlugInPreferenceDomain};
};

TEST_F(WelcomePages, FirstStartShowsWelcomeAndAddressesTheChanges)
{
    pages(true, true);
    WelcomePagePlan plan = prepareWelcomePages(mPreferences);
    EXPECT_EQ(plan.pageType, 1);
    EXPECT_EQ(plan.page, 1);
    // The path goes in as it is, its spaces not percent-encoded.
    EXPECT_EQ(plan.address, "file://" + kCommon + "Changes.htm") << "the changes page's address replaces the welcome's";
    EXPECT_TRUE(mPreferences.getBoolProperty("ShowChanges"));
    EXPECT_EQ(mPreferences.getStringProperty("Version"), "5.1.7.00");
}

TEST_F(WelcomePages, SameVersionWithoutShowChangesShowsNothing)
{
    pages(true, true);
    mPreferences.setBoolProperty("ShowWelcome", false);
    mPreferences.setStringProperty("Version", "5.1.7.00");
    WelcomePagePlan plan = prepareWelcomePages(mPreferences);
    EXPECT_FALSE(plan.pageType);
    EXPECT_FALSE(plan.page);
    EXPECT_TRUE(plan.address.empty());

    // ShowWelcome is still false, so the differing version alone brings up a page, the one of type
    // 0.
    mPreferences.setStringProperty("Version", "5.1.6.00");  // an update
    plan = prepareWelcomePages(mPreferences);
    EXPECT_EQ(plan.pageType, 0);
    EXPECT_EQ(plan.page, 1);
    EXPECT_TRUE(mPreferences.getBoolProperty("ShowChanges"));
}

TEST_F(WelcomePages, MissingPagesShowNothing)
{
    WelcomePagePlan plan = prepareWelcomePages(mPreferences);
    EXPECT_FALSE(plan.page);
    EXPECT_TRUE(plan.address.empty());
    EXPECT_FALSE(mPreferences.getBoolProperty("ShowChanges"));
    // The version is recorded even though there was no page to show.
    EXPECT_EQ(mPreferences.getStringProperty("Version"), "5.1.7.00");
}

TEST_F(WelcomePages, AnswersOnThePages)
{
    // "Don't show again" on the welcome page: on to the changes page.
    mPreferences.setBoolProperty("ShowChanges", true);
    WelcomePagePlan plan = onWelcomeDontShowAgain(1, 1, mPreferences);
    EXPECT_FALSE(mPreferences.getBoolProperty("ShowWelcome"));
    // Moving on gives a page type and no page value, while closing gives page 0.
    EXPECT_EQ(plan.pageType, 0);
    EXPECT_FALSE(plan.page);
    // ... and on the changes page: closed.
    plan = onWelcomeDontShowAgain(1, 0, mPreferences);
    EXPECT_FALSE(mPreferences.getBoolProperty("ShowChanges"));
    EXPECT_EQ(plan.page, 0);
    // Welcome page without pending changes: closed.
    mPreferences.setBoolProperty("ShowWelcome", true);
    // The answer before this cleared ShowChanges, so no changes page is left to move on to.
    EXPECT_EQ(onWelcomeDontShowAgain(1, 1, mPreferences).page, 0);
    EXPECT_FALSE(onWelcomeDontShowAgain(0, 1, mPreferences).page);

    EXPECT_EQ(onWelcomePageTypeChanged(0, mPreferences).page, 0) << "changes page while ShowChanges is off";
    mPreferences.setBoolProperty("ShowChanges", true);
    // The same call as above gives no page value once ShowChanges is on.
    EXPECT_FALSE(onWelcomePageTypeChanged(0, mPreferences).page);
    EXPECT_FALSE(onWelcomePageTypeChanged(1, mPreferences).page);
}

} // namespace
