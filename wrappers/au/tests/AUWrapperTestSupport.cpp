/*
 * Prepares the surroundings of an Audio Unit test and reads back what the core saw. SetUp installs
 * the component, the host's bundle and then the core, all before Open creates the host that loads
 * them. Requests and CallIndex search the records behind mCore, which is null for every kind but
 * the test core, so only tests on that core may call them.
 */
#include "wrappers/au/tests/AUWrapperTestSupport.h"

#include "cmake/BuildPaths.h"
#include "platform/carbon/Gestalt.h"
#include "wrappers/au/AUWrapperIdentity.h"

#include <cstring>

namespace autest {

std::string InstalledComponentPath()
{
    return std::string(wrappers::au::kComponentFolder) + wrappers::au::kComponentBundleName;
}

bool InstallComponent()
{
    return wrappers::test::InstallBundle(TALVO_AU_BUNDLE_DIR, InstalledComponentPath());
}

void AUWrapperTest::SetUp()
{
    platform::carbon::ResetGestalt();
    ASSERT_TRUE(InstallComponent());
    UseHost({"com.example.TestHost", "2.1.0", "Test Host"});
    // A fatal failure in here ends only UseCore, but GoogleTest then skips the test body and still
    // runs TearDown.
    UseCore(CoreKindOfTest());
}

void AUWrapperTest::TearDown()
{
    mHost.reset();
    platform::carbon::ResetGestalt();
}

void AUWrapperTest::UseCore(wrappers::test::CoreKind kind)
{
    ASSERT_TRUE(wrappers::test::InstallCore(kind));
    mCore = kind == wrappers::test::CoreKind::Test ? wrappers::test::TestCore(true) : nullptr;
    if (kind == wrappers::test::CoreKind::Test) {
        ASSERT_NE(mCore, nullptr);
    }
}

void AUWrapperTest::UseHost(const wrappers::test::HostApplication& host)
{
    wrappers::test::InstallMainBundle(host);
}

bool AUWrapperTest::Open()
{
    mHost = std::make_unique<AUTestHost>();
    const bool opened = mHost->Open(InstalledComponentPath());
    EXPECT_TRUE(opened) << mHost->LastError();
    return opened;
}

bool AUWrapperTest::OpenInitialized(UInt32 frames)
{
    if (!Open())
        return false;
    // The slice size has to be set first: an initialised unit refuses to change it.
    EXPECT_EQ(mHost->SetMaxFrames(frames), noErr);
    const OSStatus status = mHost->Initialize();
    EXPECT_EQ(status, noErr);
    return status == noErr;
}

std::vector<wrappers::test::TestCoreHostRequest> AUWrapperTest::Requests(int32_t opcode) const
{
    std::vector<wrappers::test::TestCoreHostRequest> found;
    const int32_t count = std::min<int32_t>(mCore->requestCount, wrappers::test::kTestCoreMaxCalls);
    for (int32_t i = 0; i < count; ++i)
        if (mCore->requests[i].opcode == opcode)
            found.push_back(mCore->requests[i]);
    return found;
}

// The search includes `from` itself, which must not be negative because it indexes the array
// directly.
int AUWrapperTest::CallIndex(const char* name, int from) const
{
    const int32_t count = std::min<int32_t>(mCore->callCount, wrappers::test::kTestCoreMaxCalls);
    for (int32_t i = from; i < count; ++i)
        if (std::strcmp(mCore->calls[i].name, name) == 0)
            return i;
    return -1;
}

} // namespace autest
