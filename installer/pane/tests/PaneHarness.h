#pragma once
// Test setting of the installer pane: the fake Installer with the pane's
// bundle below the file root, and (PaneHarness) a temporary root with a drive
// of the virtual clock that serves the Installer's main loop while the
// manager's task and the pane's polling thread wait on the clock.
#include "installer/pane/TalvoFlasherPane.h"
#include "installer/update/testing/ThreadClock.h"
#include "platform/cocoa/AlertScript.h"
#include "platform/cocoa/NSThread.h"
#include "platform/installer/testing/FakeInstaller.h"
#include "platform/system/FileRoot.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace installer::test {

inline const std::string kBundlePath = "/Library/Receipts/TalvoFlasher.bundle";

// The fake Installer and what its page showed; the file root is the
// caller's.
class PaneSession {
public:
    // Copies the folder (a host path) to the bundle's place below the root.
    void PlaceBundle(const std::string& hostFolder, const std::string& below)
    {
        const std::string target = platform::fs::Host(kBundlePath + below);
        std::filesystem::create_directories(target);
        std::filesystem::copy(hostFolder, target,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    }

    // Serves the Installer's main loop and notes the headline shown; while
    // the main loop is held (its thread busy elsewhere, as on a loaded
    // machine) nothing posted to it runs, its 1 s timer included.
    void Serve()
    {
        if (!mainLoopHeld)
            installer.Pump();
        if (auto* pane = Pane())
            headlines.insert(pane->uiHeadlineText.stringValue());
    }

    TalvoFlasherPane* Pane() const { return static_cast<TalvoFlasherPane*>(installer.Pane()); }
    std::string Text(const std::string& key) const { return Pane()->bundle()->localizedStringForKey(key, "", ""); }
    bool Shown(const std::string& key) const { return headlines.count(Text(key)) != 0; }

    virtual ~PaneSession() { platform::cocoa::script::ResetAlerts(); }

    platform::installer::test::FakeInstaller installer;
    std::set<std::string> headlines;
    bool mainLoopHeld = false;
};

// Runs `body` on this thread, the Installer's main thread, which it may block
// in a virtual wait (the page deleted while its manager runs waits for it),
// while another thread moves the virtual clock for every thread that waits
// on it, this one included; `onAdvance` runs after each move.
inline void WhileTheClockRuns(const std::function<void()>& body, const std::function<void()>& onAdvance = {})
{
    std::atomic<bool> done{false};
    std::thread driver([&] {
        EXPECT_TRUE(installer::test::DriveVirtualTime(
            [] { return platform::mp::test::RunningTasks() + platform::cocoa::test::RunningThreads() + 1; },
            [&] { return done.load(); }, onAdvance))
            << "the body did not end within the virtual time limit";
    });
    body();
    done = true;
    driver.join();
}

// The root comes first and goes last: the Installer and its page use it to
// the end.
struct PaneRoot {
    platform::test::TempRoot root;
};

class PaneHarness : public PaneRoot, public PaneSession {
public:
    // Tasks and polling threads that run now.
    static size_t Running() { return platform::mp::test::RunningTasks() + platform::cocoa::test::RunningThreads(); }
    // Serves the main loop and moves the clock until `done` holds, or until
    // no task or polling thread runs; records every headline shown.
    bool Drive(const std::function<bool()>& done)
    {
        Serve();
        bool result = installer::test::DriveVirtualTime(
            [&] {
                Serve();
                return Running();
            },
            [&] {
                Serve();
                return done();
            },
            [&] { OnAdvance(); });
        Serve();
        return result || done();
    }
    // Waits, the clock held, until every task and polling thread sleeps on
    // the clock: what the test does next falls between two of their steps
    // (a thread the last advance woke may still be inside one).
    bool UntilEveryThreadSleeps()
    {
        for (int i = 0; i < 10'000'000; ++i) {
            Serve();
            if (platform::clock::Sleepers() >= Running())
                return true;
            std::this_thread::yield();
        }
        return false;
    }
    // Drives for a span of virtual time.
    void DriveFor(uint64_t ms)
    {
        const uint64_t until = platform::clock::Now() + ms * platform::clock::kNsPerMs;
        Drive([&] { return platform::clock::Now() >= until; });
    }

    virtual void OnAdvance() {}
};

} // namespace installer::test
