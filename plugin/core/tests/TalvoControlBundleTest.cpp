#include "plugin/core/testing/InstalledBundle.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"

#include <gtest/gtest.h>

using vst2test::HostScript;
using vst2test::VstTestHost;

TEST(TalvoControlBundle, Smoke)
{
    platform::test::TempRoot root;
    const std::string binary = talvo::test::InstallTalvoControlBundle();
    ASSERT_FALSE(binary.empty());
    VstTestHost host;
    ASSERT_TRUE(host.load(binary)) << host.lastError();
    AEffect* effect = host.create();
    ASSERT_NE(effect, nullptr);
    host.start();
    host.close();
}
