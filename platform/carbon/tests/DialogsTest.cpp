/*
 * Runs standard alerts without a user. An answer queued beforehand is used up by the next alert,
 * and once none is left the default button, OK, answers. The alerts shown are logged in order, and
 * taking the log empties it.
 */
#include "platform/carbon/Dialogs.h"

#include <gtest/gtest.h>

namespace {

DialogItemIndex Show(const char* title, const char* text)
{
    CFStringRef t = CFStringCreateWithCString(nullptr, title, kCFStringEncodingUTF8);
    CFStringRef x = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    DialogRef alert = nullptr;
    EXPECT_EQ(CreateStandardAlert(kAlertStopAlert, t, x, nullptr, &alert), noErr);
    // Both strings are released before the alert runs, so the alert must already hold what it
    // shows.
    CFRelease(t);
    CFRelease(x);
    DialogItemIndex hit = 0;
    EXPECT_EQ(RunStandardAlert(alert, nullptr, &hit), noErr);
    return hit;
}

TEST(CarbonAlerts, AnswersComeFromTheScriptThenTheDefaultButton)
{
    platform::carbon::QueueAlertAnswer(kAlertStdAlertCancelButton);
    EXPECT_EQ(Show("First", "Line one\nLine two"), kAlertStdAlertCancelButton);
    EXPECT_EQ(Show("Second", ""), kAlertStdAlertOKButton);
    const auto shown = platform::carbon::TakeShownAlerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "First");
    EXPECT_EQ(shown[0].text, "Line one\nLine two");
    EXPECT_EQ(shown[0].type, kAlertStopAlert);
    EXPECT_EQ(shown[1].answer, kAlertStdAlertOKButton);
    EXPECT_TRUE(platform::carbon::TakeShownAlerts().empty());
}

} // namespace
