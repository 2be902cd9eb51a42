// The remote model's user as the plug-in shows it: message boxes only on the
// main thread (the thread that made it), outside the host's calls. What
// another thread reports, or the main thread while a host's call is in
// progress, waits for the main thread's next idle step; a question asked on
// another thread is not shown and answered no, one asked inside a host's
// call is left for later. Nothing waiting is dropped: every message is shown
// in the order told, identical ones (to a waiting one or the one on screen)
// once.
#include "plugin/shell/PlugInUser.h"

#include "platform/cocoa/AlertScript.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace script = platform::cocoa::script;

TEST(PlugInUser, OnTheMainThreadTheQuestionIsAYesNoBoxAndItsAnswerCounts)
{
    script::ResetAlerts();
    DeferredHostCalls calls;
    CPlugInUser user(nullptr, calls);
    script::QueueAlertAnswer({NSAlertSecondButtonReturn});
    EXPECT_EQ(user.askYesNo("Use this device?"), CRemoteDeviceUser::Answer::kNo);
    script::QueueAlertAnswer({NSAlertFirstButtonReturn});
    EXPECT_EQ(user.askYesNo("Use this device?"), CRemoteDeviceUser::Answer::kYes);
    ASSERT_EQ(script::ShownAlerts().size(), 2u);
    EXPECT_EQ(script::ShownAlerts()[0].buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(script::ShownAlerts()[0].messageText, "Use this device?");
}

TEST(PlugInUser, AnotherThreadsWarningWaitsForTheMainThreadAndItsQuestionIsAnsweredNo)
{
    script::ResetAlerts();
    DeferredHostCalls calls;
    CPlugInUser user(nullptr, calls);
    CRemoteDeviceUser::Answer answer = CRemoteDeviceUser::Answer::kYes;
    std::thread other([&] {
        user.warn("Talvo Control Warning", "Late", "Detail");
        user.inform("Notice", "Written");
        answer = user.askYesNo("Use this device?");
    });
    other.join();
    EXPECT_EQ(answer, CRemoteDeviceUser::Answer::kNo);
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

// The question whether to use another synthesizer, asked on the main thread
// while one of the host's calls is in progress (on any thread): no box opens
// inside it and the question gets no answer yet (the model asks it again
// from a later idle step); asked again after the call, its box opens.
TEST(PlugInUser, AQuestionWhileAHostsCallIsInProgressOpensNoBoxAndWaitsForLater)
{
    script::ResetAlerts();
    DeferredHostCalls calls;
    CPlugInUser user(nullptr, calls);
    {
        const DeferredHostCalls::InsideHostCall inside(calls);
        EXPECT_EQ(user.askYesNo("Use this device?"), CRemoteDeviceUser::Answer::kNotNow);
        EXPECT_TRUE(script::ShownAlerts().empty()) << "no box inside the host's call";
    }
    script::QueueAlertAnswer({NSAlertFirstButtonReturn});
    EXPECT_EQ(user.askYesNo("Use this device?"), CRemoteDeviceUser::Answer::kYes);
    ASSERT_EQ(script::ShownAlerts().size(), 1u);
    EXPECT_EQ(script::ShownAlerts()[0].messageText, "Use this device?");
}

// A message told again while its box is on screen (here from the box's Help
// button; an idle step that the box's modal run serves tells it the same
// way) is that one: it is not shown again when the box closes, while another
// message told meanwhile is shown next.
TEST(PlugInUser, AMessageToldAgainWhileItsBoxIsOnScreenIsNotShownAgain)
{
    script::ResetAlerts();
    DeferredHostCalls calls;
    struct TellingAgain : Morvex::HelpCallback {
        void ShowHelp() override { tell(); }
        std::function<void()> tell;
    } help;
    CPlugInUser user(&help, calls);
    help.tell = [&] {
        user.warn("Talvo Control Warning", "Lost", "Detail");
        user.inform("Notice", "Written");
    };
    script::QueueAlertAnswer({NSAlertFirstButtonReturn, std::nullopt, true});
    user.warn("Talvo Control Warning", "Lost", "Detail");
    std::vector<std::string> shown;
    for (const auto& alert : script::ShownAlerts())
        shown.push_back(alert.messageText);
    EXPECT_EQ(shown, (std::vector<std::string>{"Lost", "Written"}));
    user.warn("Talvo Control Warning", "Lost", "Detail");
    EXPECT_EQ(script::ShownAlerts().size(), 3u) << "told again after its box closed, it is shown again";
}

// A burst of twenty messages with repeats, told while no box may open (on
// another thread; on the main thread inside a host's call): none is shown
// there; the next message the main thread tells where a box may open comes
// behind them, every one shown in the order told, one that says what a
// waiting one says only once.
TEST(PlugInUser, NothingToldIsDroppedEachIsShownInOrderIdenticalOnesOnce)
{
    struct Case {
        const char* where;
        std::function<void(DeferredHostCalls&, const std::function<void()>&)> tell;
    };
    const Case cases[] = {
        {"another thread", [](DeferredHostCalls&, const std::function<void()>& told) { std::thread(told).join(); }},
        {"inside a host's call",
         [](DeferredHostCalls& calls, const std::function<void()>& told) {
             const DeferredHostCalls::InsideHostCall inside(calls);
             told();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        script::ResetAlerts();
        DeferredHostCalls calls;
        CPlugInUser user(nullptr, calls);
        std::vector<std::string> expected;
        c.tell(calls, [&] {
            for (int i = 0; i < 20; ++i) {
                const std::string text = "Warning " + std::to_string(i);
                user.warn("Talvo Control Warning", text, "Detail");
                expected.push_back(text);
                if (i % 5 == 0) {
                    user.inform("Notice", "Written");  // shown once, where first told
                    user.warn("Talvo Control Warning", "Warning 0", "Detail");  // waits already
                }
            }
        });
        expected.insert(expected.begin() + 1, "Written");
        EXPECT_TRUE(script::ShownAlerts().empty()) << "no box while none may open";

        user.inform("Notice", "Now");
        expected.push_back("Now");
        std::vector<std::string> shown;
        for (const auto& alert : script::ShownAlerts())
            shown.push_back(alert.messageText);
        EXPECT_EQ(shown, expected);
        user.showWaiting();
        EXPECT_EQ(script::ShownAlerts().size(), expected.size()) << "each shown once";
    }
}

} // namespace
