/*
 * Puts a core and the wrapper bundle in place before each test, loads the wrapper into a test host
 * on demand, and reads back what the test core recorded. mCore is set only for CoreKind::Test, so
 * core(), lastCall, callNames, events and coreAsks need a fixture of that kind. The host comes
 * from loadHost, or from the first initialized(), and lasts until the next loadHost or TearDown.
 */
#include "wrappers/vst3/testing/WrapperVst3Fixture.h"

#include "platform/corefoundation/CFRunLoop.h"
#include "platform/system/HostClock.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vst3wrapper::test {

void WrapperFixture::SetUp()
{
    ASSERT_TRUE(wrappers::test::InstallCore(mCoreKind));
    ASSERT_TRUE(InstallWrapper());
    if (mCoreKind == wrappers::test::CoreKind::Test) {
        mCore = wrappers::test::TestCore(true);
        ASSERT_NE(mCore, nullptr);
    }
}

void WrapperFixture::TearDown()
{
    // Instances that the test body held as locals are already gone here, so the host outlives
    // them.
    host.reset();
}

vst3test::Vst3TestHost& WrapperFixture::loadHost(const std::string& hostName)
{
    host = std::make_unique<vst3test::Vst3TestHost>(hostName);
    EXPECT_TRUE(host->load(kWrapperName)) << host->lastError();
    return *host;
}

std::unique_ptr<vst3test::Vst3Instance> WrapperFixture::initialized(int classIndex)
{
    // A host the test loaded itself, under a name of its own for example, is kept.
    if (!host)
        loadHost();
    auto instance = host->create(classIndex);
    EXPECT_NE(instance, nullptr);
    if (instance) {
        EXPECT_EQ(instance->initialize(host->context()), Steinberg::kResultOk);
    }
    return instance;
}

void WrapperFixture::mainThreadTick()
{
    // The clock moves first, so work that falls due within these 10 ms is served by this same
    // tick.
    platform::clock::Advance(10 * platform::clock::kNsPerMs);
    platform::cf::ServeDueRunLoopWork();
}

const wrappers::test::TestCoreCall* WrapperFixture::lastCall(const char* name) const
{
    // The count is held to the array's capacity, so a counter beyond it never leads to a read past
    // the end.
    const int32_t count = std::min<int32_t>(mCore->callCount.load(), wrappers::test::kTestCoreMaxCalls);
    // Searching from the back makes the first match the latest recorded call.
    for (int32_t i = count - 1; i >= 0; --i)
        if (std::strcmp(mCore->calls[i].name, name) == 0)
            return &mCore->calls[i];
    return nullptr;
}

std::vector<std::string> WrapperFixture::callNames() const
{
    std::vector<std::string> names;
    const int32_t count = std::min<int32_t>(mCore->callCount.load(), wrappers::test::kTestCoreMaxCalls);
    for (int32_t i = 0; i < count; ++i)
        names.emplace_back(mCore->calls[i].name);
    return names;
}

std::vector<wrappers::test::TestCoreEvent> WrapperFixture::events() const
{
    const int32_t count = std::min<int32_t>(mCore->eventCount.load(), wrappers::test::kTestCoreMaxEvents);
    return {mCore->events, mCore->events + count};
}

VstIntPtr WrapperFixture::coreAsks(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return wrappers::test::TestCoreCallHost(mCore->lastCore, opcode, index, value, ptr, opt);
}

} // namespace vst3wrapper::test
