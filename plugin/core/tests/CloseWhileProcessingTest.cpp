// A host that closes the plug-in while its audio thread is inside a process
// call (a host that never suspended it): the close hands the device link
// back only after the call under way has ended, and a process call after
// the close began reaches nothing of the model.
#include "plugin/core/testing/InstalledBundle.h"
#include "platform/system/HostClock.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The audio thread is held inside the core's process call (at its time
// request to the host) while another thread closes the plug-in: the close
// waits for the call's end (it says so in the log) and only then goes on;
// the audio thread's call ends against the device link it began with. A
// process call made while the close waits writes silence at once. Before,
// the close went on beside the call and deleted the device link under it.
TEST(CloseWhileProcessing, ACloseWaitsForTheBlockUnderWayAndLaterBlocksAreSilence)
{
    platform::clock::ScopedVirtual time{1'000'000'000ull, true};
    platform::test::TempRoot root;
    const std::string binary = talvo::test::InstallTalvoControlBundle();
    ASSERT_FALSE(binary.empty());
    std::mutex lock;
    std::condition_variable changed;
    bool hold = false, inside = false, go = false;
    vst2test::HostScript script;
    script.outputFill = 0.75f;
    script.timeInfo = [&](int64_t block) -> std::optional<VstTimeInfo> {
        std::unique_lock held(lock);
        if (hold) {
            hold = false;
            inside = true;
            changed.notify_all();
            changed.wait(held, [&] { return go; });
        }
        return vst2test::playingTransport(block, 64);
    };
    vst2test::VstTestHost host(script);
    ASSERT_TRUE(host.load(binary)) << host.lastError();
    AEffect* effect = host.create();
    ASSERT_NE(effect, nullptr);
    host.start();
    std::thread([&] { host.processBlock(64); }).join();

    {
        std::lock_guard held(lock);
        hold = true;
    }
    platform::log::Capture log;
    std::thread audio([&] { host.processBlock(64); });
    {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return inside; });
    }
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        host.close();
        closed = true;
    });
    while (!closed && !log.Contains("closing while the host's process call is under way"))
        std::this_thread::yield();
    EXPECT_FALSE(closed) << "the close went on beside the process call";

    // Another process call while the close waits: silence, at once.
    std::vector<std::vector<float>> outputs(size_t(effect->numOutputs), std::vector<float>(64, 0.75f));
    std::vector<std::vector<float>> inputs(size_t(effect->numInputs), std::vector<float>(64, 0.0f));
    std::vector<float*> out, in;
    for (auto& channel : outputs)
        out.push_back(channel.data());
    for (auto& channel : inputs)
        in.push_back(channel.data());
    if (!closed) {
        std::thread([&] { effect->processReplacing(effect, in.data(), out.data(), 64); }).join();
        for (const auto& channel : outputs)
            EXPECT_EQ(channel, std::vector<float>(64, 0.0f)) << "a call after the close began: silence";
    }
    {
        std::lock_guard held(lock);
        go = true;
    }
    changed.notify_all();
    audio.join();
    closer.join();
}

} // namespace
