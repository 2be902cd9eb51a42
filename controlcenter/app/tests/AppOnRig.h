#pragma once
// Test support: the application booted with its main window open on the
// full-stack rig (the real kernel driver on the simulated synthesizer); the
// test ticks the application while the rig runs.
#include "controlcenter/app/tests/BootedApp.h"
#include "device/vendor/testing/RigHarness.h"
#include "sim/talvo/FlashContent.h"

#include <functional>
#include <vector>
#include <gtest/gtest.h>

namespace apptest {

template <class App>
class AppOnRig : public devicetest::RigHarness, public BootedAppOf<App> {
protected:
    using BootedAppOf<App>::app;
    using BootedAppOf<App>::Value;

    void SetUp() override
    {
        BootedAppOf<App>::SetUp();
        ASSERT_TRUE(app.GetMainWindow()->Open());
        window = app.GetSystemWindow();
    }
    void TearDown() override
    {
        // The registry is the program's own and outlives the test: its
        // synthesizer goes now, and the library's device thread ends with
        // the removal, before the test's roots and clock go.
        if (rig.SynthId()) {
            EXPECT_TRUE(rig.Unplug(rig.SynthId()));
        }
        Settle();
        platform::carbon::ClearSheetInput();
        app.GetMainWindow()->Close();
        EXPECT_EQ(ReleaseWindow(window), noErr);
        BootedAppOf<App>::TearDown();
    }

    // The synthesizer "Studio" (DR000000007) with this firmware build; a
    // test may describe its flash further.
    void Plug(uint32_t build, bool bootLoader, const std::function<void(sim::FactoryContent&)>& describe = {})
    {
        sim::VendorOptions options;
        options.timings = sim::VendorTimings::Fast();
        options.startInBootLoader = bootLoader;
        sim::FactoryContent content;
        content.info.serial = "DR000000007";
        content.info.name = "Studio";
        content.build = build;
        if (describe)
            describe(content);
        PlugSynthesizer(options, [content](sim::FlashMemory& f) { content.WriteTo(f); });
        Settle();
    }
    // One idle tick after 50 ms of the rig.
    void Tick()
    {
        devicetest::RigHarness::Run(50);
        app.Tick();
    }
    // Ticks until `done` or `seconds` of the rig passed; the Progress values
    // shown on the way, each once in a row.
    std::vector<int> TickUntil(const std::function<bool()>& done, double seconds)
    {
        std::vector<int> shown;
        for (double t = 0; t < seconds && !done(); t += 0.05) {
            Tick();
            const int progress = Value("ControlCenter/TalvoZN/Progress");
            if (shown.empty() || shown.back() != progress)
                shown.push_back(progress);
        }
        return shown;
    }

    WindowRef window = nullptr;
};

} // namespace apptest
