#include "plugin/util/MultiWriterRing.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Ring = CMultiWriterRing<char>;

// A record: its tag, and `size` bytes of the tag.
bool Write(Ring& ring, char tag, uint32_t size)
{
    return ring.Write(size, [&](Ring::Slot& slot) {
        slot.record = tag;
        if (size)
            std::memset(slot.bytes, tag, size);
    });
}

// Everything the reader can take now, each record as its tag and its bytes.
std::vector<std::string> Take(Ring& ring)
{
    std::vector<std::string> taken;
    while (const Ring::Slot* slot = ring.Peek()) {
        std::string text(1, slot->record);
        text += ':';
        if (slot->size)
            text.append(reinterpret_cast<const char*>(slot->bytes), slot->size);
        taken.push_back(text);
        ring.Release();
    }
    return taken;
}

} // namespace

// A writer that read the shared position, then stopped before taking it while
// other writers went once round the ring (the reader freeing room behind
// them) and left the position as it found it, with the ring full: its
// reservation must fail and it must find the ring full, not write over a
// record still waiting.
TEST(MultiWriterRing, AWriterDelayedWhileTheRingGoesRoundFindsItFull)
{
    Ring ring(4, 16);
    struct Others {
        Ring& ring;
        bool done = false;
    } others{ring};
    ring.SetReserveSeam(
        [](void* context) {
            auto& o = *static_cast<Others*>(context);
            if (o.done)
                return;
            o.done = true;
            ASSERT_TRUE(Write(o.ring, '1', 8));
            ASSERT_EQ(Take(o.ring), std::vector<std::string>{"1:11111111"});
            ASSERT_TRUE(Write(o.ring, '2', 8)); // the last 8 bytes: the byte offset is 0 again
            ASSERT_TRUE(Write(o.ring, '3', 0));
            ASSERT_TRUE(Write(o.ring, '4', 0)); // the fourth slot taken: round once, and full
        },
        &others);

    EXPECT_FALSE(Write(ring, 'A', 8));
    EXPECT_TRUE(others.done);
    EXPECT_FALSE(Write(ring, 'z', 8)); // still full
    EXPECT_EQ(Take(ring), (std::vector<std::string>{"2:22222222", "3:", "4:"}));
    EXPECT_FALSE(ring.Pending());
    EXPECT_TRUE(Write(ring, 'B', 8));
    EXPECT_EQ(Take(ring), std::vector<std::string>{"B:BBBBBBBB"});
}
