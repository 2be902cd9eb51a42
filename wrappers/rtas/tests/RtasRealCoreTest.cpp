// The RTAS file with the real plug-in core, no synthesizer connected (a
// program of its own: a process loads one core): a state the host loads
// reaches its controls inside its call.
#include "platform/rtas/testing/RtasTestHost.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/TempRoot.h"
#include "wrappers/common/testing/WrapperBundles.h"
#include "wrappers/rtas/testing/RtasPlugInInstall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// The state ('All ' chunk) the host saved, loaded on the host's main thread
// and on another of its threads after the host moved some controls: every
// control reads back as saved on that thread as soon as SetChunk returns;
// only the moved controls are reported, none is touched; the core holds the
// state as loaded (saved again, it is the same), and its display update at
// its next idle finds nothing to change.
TEST(RtasRealCore, ALoadedStateIsInTheControlsWhenSetChunkReturnsAndStaysAsLoaded)
{
    platform::test::TempRoot root;
    // The core waits on the host clock while it looks for a synthesizer.
    platform::clock::ScopedVirtual clock(1'000'000'000ull, true);
    ASSERT_TRUE(wrappers::test::InstallCore(wrappers::test::CoreKind::Real));
    ASSERT_TRUE(rtastest::InstallRtasPlugIn());
    rtastest::CRtasTestHost host;
    ASSERT_TRUE(host.Load(rtastest::kRtasBundleName, rtastest::kRtasFileName)) << host.LastError();
    ASSERT_EQ(host.NewPlugIn(), 0);
    const int32_t process = host.CreateProcess(0, 44100.0, 64);
    ASSERT_NE(process, 0);
    host.Render(process, 64);
    host.Tick(0.03);
    const int32_t controls = host.ControlCount(process);
    ASSERT_EQ(controls, 1 + 80);
    ASSERT_STREQ(host.ControlInfo(process, 69).name, "67: [4] Filter 1/Cutoff\n[4] F\n[4]");
    const OSType all = RtasCode("All ");
    const auto read = [&] {
        std::vector<int32_t> values;
        for (int32_t index = 2; index <= controls; ++index)
            values.push_back(host.Control(process, index));
        return values;
    };
    // What the core holds of its state (the 'All ' chunk past its header).
    const auto coreState = [&] {
        const std::vector<uint8_t> chunk = host.GetChunk(process, all);
        if (chunk.size() < kFicPlugInChunkHeaderSize)
            return std::vector<uint8_t>();
        const int32_t size = reinterpret_cast<const SFicPlugInChunk*>(chunk.data())->fSize;
        return std::vector<uint8_t>(chunk.begin() + kFicPlugInChunkHeaderSize, chunk.begin() + size);
    };

    for (const bool onMainThread : {true, false}) {
        SCOPED_TRACE(onMainThread ? "loaded on the host's main thread" : "loaded on another thread");
        const std::vector<uint8_t> state = host.GetChunk(process, all);
        ASSERT_GT(state.size(), kFicPlugInChunkHeaderSize);
        const std::vector<uint8_t> savedCore = coreState();
        const std::vector<int32_t> saved = read();
        // The host moves three controls of the patch far from their saved
        // values: part 1's volume and cutoff, part 4's cutoff (the
        // performance controllers are no part of a state).
        const std::vector<int32_t> moved = {2, 9, 69};
        for (int32_t index : moved) {
            const int32_t away = saved[size_t(index - 2)] < 0 ? INT32_MAX : INT32_MIN;
            ASSERT_EQ(host.SetControl(process, index, away), kRtasNoErr);
        }
        for (int32_t index : moved)
            ASSERT_NE(host.Control(process, index), saved[size_t(index - 2)]) << "control " << index;
        host.Tick(0.03);
        ASSERT_NE(coreState(), savedCore) << "the moves reached the core's state";
        host.controlChanges.clear();
        host.touches.clear();

        ComponentResult status = -1;
        std::vector<int32_t> readBack;
        const auto loadAndReadBack = [&] {
            status = host.SetChunk(process, all, state);
            readBack = read();
        };
        if (onMainThread)
            loadAndReadBack();
        else
            std::thread(loadAndReadBack).join();
        ASSERT_EQ(status, kRtasNoErr);
        EXPECT_EQ(readBack, saved) << "every control as saved when SetChunk returns";
        std::vector<int32_t> reported;
        for (const auto& change : host.controlChanges)
            reported.push_back(change.index);
        EXPECT_EQ(reported, moved) << "only the controls the load changed";
        EXPECT_TRUE(host.touches.empty()) << "a restore is no user's edit";
        EXPECT_EQ(coreState(), savedCore) << "the core holds the state as loaded";

        host.controlChanges.clear();
        host.Tick(0.1);
        EXPECT_TRUE(host.controlChanges.empty()) << "the display update finds nothing to change";
        EXPECT_TRUE(host.touches.empty());
        EXPECT_EQ(read(), saved);
    }
    host.DeleteProcess(process);
}

} // namespace
