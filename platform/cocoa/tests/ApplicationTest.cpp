/*
 * Runs NSApplicationMain inside the test process and checks how it starts, handles events and
 * ends. SetMainInterface installs the loader that supplies the interface object. The runs that
 * have an interface end through terminate, called on the main loop by a timer in one test and by a
 * posted event in the other.
 */
#include "platform/cocoa/Cocoa.h"
#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Set by LoadInterface and by Interface's destructor; the fixture clears both before each test.
bool gLoaded = false;
bool gReleased = false;

struct Interface : NSObject {
    ~Interface() override { gReleased = true; }
};

void Quit(CFRunLoopTimerRef, void*) { NSApp->terminate(nullptr); }

std::unique_ptr<NSObject> LoadInterface()
{
    gLoaded = true;
    // Stands for the user ending the application a second later.
    CFRunLoopTimerRef timer =
        CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 1.0, 0, 0, 0, Quit, nullptr);
    CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopDefaultMode);
    // The run loop holds its own reference to an added timer, so the creator's can go.
    CFRelease(timer);
    return std::make_unique<Interface>();
}

// The main interface is the process's: each test starts without one and
// leaves none behind.
struct CocoaApplication : ::testing::Test {
    CocoaApplication() { gLoaded = gReleased = false; }
    ~CocoaApplication() override { platform::cocoa::SetMainInterface(nullptr); }
};

TEST_F(CocoaApplication, MainLoadsTheInterfaceAndRunsUntilTerminate)
{
    // Sleeping advances this virtual clock, so the one-second timer need not cost a real second.
    platform::clock::ScopedVirtual clock(1'000'000'000, /*sleepAdvances=*/true);
    platform::log::Capture log;
    const char* argv[] = {"tool", nullptr};
    // No interface is set yet, so the start fails with 1 and logs the reason.
    EXPECT_EQ(NSApplicationMain(1, argv), 1);
    EXPECT_TRUE(log.Contains("No main interface"));

    platform::cocoa::SetMainInterface(LoadInterface);
    EXPECT_EQ(NSApplicationMain(1, argv), 0);
    EXPECT_TRUE(gLoaded);
    // The interface object is already destroyed when NSApplicationMain returns.
    EXPECT_TRUE(gReleased);
    EXPECT_TRUE(NSApp->terminated());
    EXPECT_FALSE(NSApp->isRunning());
}

std::unique_ptr<NSObject> LoadPlainInterface() { return std::make_unique<NSObject>(); }

TEST_F(CocoaApplication, PostedEventsAreHandledInOrderOnTheMainLoop)
{
    platform::cocoa::SetMainInterface(LoadPlainInterface);
    std::vector<int> handled;
    // Posted before the application runs, so the event has to wait for the main loop.
    platform::cocoa::PostEvent([&] { handled.push_back(1); });
    // Event 1 is queued before this thread exists, and the thread posts 2 before terminate, so {1,
    // 2} is the one correct result.
    std::thread poster([&] {
        platform::cocoa::PostEvent([&] { handled.push_back(2); });
        platform::cocoa::PostEvent([] { NSApp->terminate(nullptr); });
    });
    const char* argv[] = {"tool", nullptr};
    EXPECT_EQ(NSApplicationMain(1, argv), 0);
    // A std::thread that is still joinable when destroyed would end the process.
    poster.join();
    EXPECT_EQ(handled, (std::vector<int>{1, 2}));
}

} // namespace
