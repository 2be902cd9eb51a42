#pragma once
// The RTAS file loaded by the test host from the plug-in folder below a
// temporary root, with the test core installed as the plug-in core.
#include "platform/rtas/testing/RtasTestHost.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"
#include "wrappers/rtas/testing/RtasInstall.h"

#include <gtest/gtest.h>

#include <memory>

class RtasFixture : public ::testing::Test {
protected:
    // Installs the file (and the test core unless `withCore` is false), loads it, creates the plug-in.
    void Start(RtasTestCoreConfig config, bool withCore = true, int32_t midiVersion = 2)
    {
        ASSERT_TRUE(rtastest::InstallRtasPlugIn());
        if (withCore) {
            core = rtastest::InstallTestCore(std::move(config));
            ASSERT_NE(core, nullptr);
        }
        host = std::make_unique<rtastest::CRtasTestHost>(midiVersion);
        ASSERT_TRUE(host->Load(rtastest::kRtasBundleName, rtastest::kRtasFileName)) << host->LastError();
        ASSERT_EQ(host->NewPlugIn(), 0);
    }
    // A process of type 0 ('ster') brought to rendering: the first render
    // reports the block size, the idle tick re-initialises the core.
    int32_t Running(int32_t blockSize = 64, int32_t type = 0)
    {
        const int32_t process = host->CreateProcess(type, 44100.0, blockSize);
        host->Render(process, blockSize);
        host->Tick(0.03);
        return process;
    }

    platform::test::TempRoot root;
    // A change of the core waits for a block under way in steps of the
    // clock; the host's threads here do not move it, so the waits move it.
    platform::clock::ScopedVirtual clock{1'000'000'000ull, true};
    RtasTestCoreState* core = nullptr;
    std::unique_ptr<rtastest::CRtasTestHost> host;
};

// Five parameters: Cutoff at index 4, a switch at 0.7, a display text for
// the value the core holds.
inline RtasTestCoreConfig FiveParameters()
{
    RtasTestCoreConfig config;
    config.names = {"Volume", "Mute", "Pan", "Drive", "Cutoff"};
    config.switches = {false, true, false, false, false};
    config.values = {0.5f, 0.7f, 0.5f, 0.01f, 0.25f};
    config.displays = {"-6 dB", "on", "C", "1 %", "quarter"};
    config.gain = 0.5f;
    config.chunk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    return config;
}

// The five parameters, with a chunk that holds their values, as the real
// core's does.
inline RtasTestCoreConfig FiveParametersInTheChunk()
{
    RtasTestCoreConfig config = FiveParameters();
    config.chunkHoldsValues = true;
    return config;
}
