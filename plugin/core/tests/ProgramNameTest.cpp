// The program's name set and read on two of the host's threads: a read
// run from inside the set's free of the name it replaces (the allocation
// counter's seam, right after the block is freed) gets a whole name, never
// the freed block.
#include "plugin/core/testing/InstalledBundle.h"
#include "platform/system/HostClock.h"
#include "platform/system/testing/AllocationCounter.h"
#include "platform/system/testing/TempRoot.h"
#include "platform/vst2/testing/VstTestHost.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

struct Reader {
    vst2test::VstTestHost* host;
    std::string read;
    bool ran = false;
    static void Seam(void* context)
    {
        auto& self = *static_cast<Reader*>(context);
        self.ran = true;
        std::thread([&self] {
            char name[kVstMaxProgNameLen + 1] = {};
            self.host->dispatch(effGetProgramName, 0, 0, name);
            self.read = name;
        }).join();
    }
};

// A longer name set on the host's main thread (the Audio Unit's restore)
// while another thread reads it (the Audio Unit's save), the read run right
// after the set freed what it freed: the read gets the old name or the new
// one, whole. Before, the set replaced the name's string, whose old block it
// freed while the string still pointed at it: the read copied freed memory
// (a heap use after free under the address sanitizer).
TEST(CoreProgramName, AReadBesideASetNeverReadsTheNameItReplaces)
{
    platform::clock::ScopedVirtual time{1'000'000'000ull, true};
    platform::test::TempRoot root;
    const std::string binary = talvo::test::InstallTalvoControlBundle();
    ASSERT_FALSE(binary.empty());
    vst2test::VstTestHost host;
    ASSERT_TRUE(host.load(binary)) << host.lastError();
    ASSERT_NE(host.create(), nullptr);
    host.start();
    char before[kVstMaxProgNameLen + 1] = {};
    host.dispatch(effGetProgramName, 0, 0, before);
    char longer[] = "A name of 24 characters!";
    ASSERT_GT(sizeof longer, sizeof "Talvo|ZN Settings");

    Reader reader{&host, {}, false};
    test::AfterNextDeleteOnThisThread(&Reader::Seam, &reader);
    host.dispatch(effSetProgramName, 0, 0, longer);
    test::AfterNextDeleteOnThisThread(nullptr, nullptr);
    if (reader.ran) {
        EXPECT_TRUE(reader.read == before || reader.read == longer) << reader.read;
    }
    char after[kVstMaxProgNameLen + 1] = {};
    host.dispatch(effGetProgramName, 0, 0, after);
    EXPECT_STREQ(after, longer);
    host.suspend();
    host.close();
}

} // namespace
