// The IO unit's small helpers: the spin lock over a foreign word, the word
// store, the process limit and the volume word.
#include "drivers/client/device/IOHelpers.h"
#include "drivers/client/device/IntSpinLock.h"

#include <gtest/gtest.h>

namespace {

TEST(IntSpinLockTest, HoldsOneWordAndGivesItBack)
{
    int word = 0;
    {
        IntSpinLock held(&word);
        EXPECT_EQ(word, 1);
        IntSpinLock other;
        EXPECT_FALSE(other.lock(&word, false)); // taken: a try gives up
        EXPECT_EQ(word, 1);                     // and leaves the count as it was
        EXPECT_FALSE(held.lock(&word, true));   // already holding one
    }
    EXPECT_EQ(word, 0);
    IntSpinLock none(nullptr);
    EXPECT_FALSE(none.holds());
    IntSpinLock later;
    EXPECT_TRUE(later.lock(&word, false));
    later.unlock();
    later.unlock(); // holds nothing any more
    EXPECT_EQ(word, 0);
}

TEST(IOHelpersTest, WordStoreVolumeAndProcessLimit)
{
    volatile int word = 3;
    EXPECT_EQ(atomicWrite(&word, 7), 3);
    EXPECT_EQ(word, 7);

    struct Case {
        uint32_t value;
        float gain;
    };
    for (const Case& c : {Case{0xFFFFFFFFu, 1.0f}, Case{0, 0.0f}, Case{0x80000000u, 0.5f}, Case{0xFFFFFFFEu, 1.0f}})
        EXPECT_FLOAT_EQ(volFromUInt(c.value), c.gain);
    EXPECT_GT(get_kern_max_proc(), 0);
}

} // namespace
