// The remote model's user as the plug-in shows it: message boxes only on the
// main thread (the thread that made it), outside the host's calls. What
// another thread reports, or the main thread while a host's call is in
// progress, waits for the main thread's next idle step; a question asked on
// another thread is not shown and answered no.
#include "plugin/shell/PlugInUser.h"

#include "platform/cocoa/AlertScript.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace script = platform::cocoa::script;

TEST(PlugInUser, OnTheMainThreadTheQuestionIsAYesNoBoxAndItsAnswerCounts)
{
    script::ResetAlerts();
    DeferredHostCalls calls;
    CPlugInUser user(nullptr, calls);
    script::QueueAlertAnswer({NSAlertSecondButtonReturn});
    EXPECT_FALSE(user.askYesNo("Use this device?"));
    script::QueueAlertAnswer({NSAlertFirstButtonReturn});
    EXPECT_TRUE(user.askYesNo("Use this device?"));
    ASSERT_EQ(script::ShownAlerts().size(), 2u);
    EXPECT_EQ(script::ShownAlerts()[0].buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(script::ShownAlerts()[0].messageText, "Use this device?");
}

TEST(PlugInUser, AnotherThreadsWarningWaitsForTheMainThreadAndItsQuestionIsAnsweredNo)
{
    script::ResetAlerts();
    DeferredHostCalls calls;
    CPlugInUser user(nullptr, calls);
    bool answer = true;
    std::thread other([&] {
        user.warn("Talvo Control Warning", "Late", "Detail");
        user.inform("Notice", "Written");
        answer = user.askYesNo("Use this device?");
    });
    other.join();
    EXPECT_FALSE(answer);
    EXPECT_TRUE(script::ShownAlerts().empty()) << "nothing shown off the main thread";

    user.showWaiting();
    ASSERT_EQ(script::ShownAlerts().size(), 2u);
    EXPECT_EQ(script::ShownAlerts()[0].messageText, "Late");
    EXPECT_EQ(script::ShownAlerts()[0].informativeText, "Detail");
    EXPECT_EQ(script::ShownAlerts()[0].style, NSWarningAlertStyle);
    EXPECT_EQ(script::ShownAlerts()[1].windowTitle, "Notice");
    EXPECT_EQ(script::ShownAlerts()[1].style, NSInformationalAlertStyle);
    user.showWaiting();
    EXPECT_EQ(script::ShownAlerts().size(), 2u) << "each shown once";
}

TEST(PlugInUser, AWarningWhileAHostsCallIsInProgressWaitsForTheIdleStep)
{
    script::ResetAlerts();
    DeferredHostCalls calls;
    CPlugInUser user(nullptr, calls);
    {
        const DeferredHostCalls::InsideHostCall inside(calls);
        user.warn("Talvo Control Warning", "Late", "Detail");
        user.inform("Notice", "Written");
        EXPECT_TRUE(script::ShownAlerts().empty()) << "no box inside the host's call";
    }
    user.showWaiting();
    ASSERT_EQ(script::ShownAlerts().size(), 2u);
    EXPECT_EQ(script::ShownAlerts()[0].messageText, "Late");
    EXPECT_EQ(script::ShownAlerts()[1].windowTitle, "Notice");
    user.warn("Talvo Control Warning", "Now", "");
    EXPECT_EQ(script::ShownAlerts().size(), 3u) << "outside the host's calls at once";
}

} // namespace
