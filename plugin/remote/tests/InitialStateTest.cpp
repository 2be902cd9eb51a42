// The initial state: INIT dumps to every part's edit buffer, then the
// performance controllers, over each model's shipped definitions.
#include "plugin/model/DefinitionSet.h"
#include "plugin/model/MidiMemoryQueue.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/remote/InitialState.h"
#include "plugin/remote/tests/RemoteResources.h"
#include "plugin/repository/PatchLevelUpdate.h"
#include "plugin/repository/PatchTemplates.h"
#include "device/sysex/SingleDumpFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using remotetest::Resource;

// Queues the initial state for a 4-part and a 16-part definition file and checks the order of the
// messages: one 524-byte dump per part, then one message per performance instance. The expected
// dump is rebuilt from the INIT template, which is brought up to date once and then given each
// part's own header bytes and checksums.
TEST(InitialState, InitDumpsPerPartThenThePerformanceMessages)
{
    struct Case {
        const char* remote;
        int parts;
    };
    std::vector<unsigned char> current(kInitPatchTemplate, kInitPatchTemplate + kLongDumpLength);
    EXPECT_TRUE(DoPatchUpdateInMemory(current));
    for (const Case& c : {Case {"remotedeviceMR.xml", 4}, Case {"remotedevice.xml", 16}}) {
        // Takes what the definition set itself sends, so that setting the mod wheel below adds
        // nothing to the queue whose items are counted.
        CMidiMemoryQueue sink;
        CDefinitionSet set(&sink, nullptr);
        const std::string document = Resource(c.remote);
        ASSERT_TRUE(set.readFromMemory(reinterpret_cast<const unsigned char*>(document.data()), document.size()));
        const auto& performance = set.getPerformanceInstances();
        ASSERT_FALSE(performance.empty());
        // Set before the queue is built, so that the performance message has a known value to
        // carry.
        set.findParameter("Performance/Modwheel")->setValue(1, 42, false);

        CMidiMemoryQueue queue;
        const unsigned long total = CInitialState::queue(queue, c.parts, performance);
        ASSERT_EQ(c.parts + static_cast<int>(performance.size()), queue.size()) << c.remote;
        // The return value is the size in bytes of everything queued, not the number of messages.
        EXPECT_EQ(queue.getDataSize(), total);
        for (int part = 0; part < c.parts; ++part) {
            ASSERT_EQ(524u, queue.getItemSize(part));
            const unsigned char* dump = queue.getItem(part);
            // A fresh copy for each part, so the shared template stays unchanged.
            std::vector<unsigned char> expected = current;
            expected[talvo::sysex::dump::kBank] = 0;
            expected[talvo::sysex::dump::kProgram] = static_cast<unsigned char>(part);
            // Comes after the bank and program bytes are set, so the sums are taken from the
            // finished dump.
            talvo::sysex::dump::WriteChecksums(expected.data(), expected.size());
            EXPECT_EQ(expected, std::vector<unsigned char>(dump, dump + 524)) << c.remote << " part " << part;
        }
        // Modwheel of part 1 is the second performance message.
        ASSERT_EQ(3u, queue.getItemSize(c.parts + 1));
        const unsigned char* modwheel = queue.getItem(c.parts + 1);
        // 0xB1 is a control change on the channel with index 1, the part's own number; then come
        // controller 1, the modulation wheel, and the value 42.
        EXPECT_EQ((std::vector<unsigned char> {0xB1, 1, 42}), std::vector<unsigned char>(modwheel, modwheel + 3));
    }
}

} // namespace
