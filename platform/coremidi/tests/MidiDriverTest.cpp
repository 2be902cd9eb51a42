/*
 * Checks the driver's slot table and the shared-memory names behind it, without USB devices. One
 * test follows slots through adding, removal, reuse and the driver's destruction; the other checks
 * that names depend on the temporary file root.
 */
#include "platform/coremidi/MidiDriver.h"
#include "platform/system/SharedMemory.h"
#include "platform/system/testing/TempRoot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace platform::coremidi;

bool Exists(const char* name)
{
    // Opens without O_CREAT, so probing a name does not create it.
    int fd = platform::ipc::ShmOpen(name, O_RDONLY, 0);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

TEST(MidiDriver, PublishesSlotsAndTakesThemBack)
{
    platform::test::TempRoot root;
    std::string ring;
    {
        // The inner block ends the driver's life before the last check, while the file root still
        // exists.
        MidiDriver driver(1);
        ASSERT_TRUE(driver.Running());
        EXPECT_TRUE(Exists(kSlotTableName));
        EXPECT_EQ(driver.Table()->version, 1);
        ASSERT_TRUE(driver.AddDevice(0x100, 0x1000, 0x2000));
        ASSERT_TRUE(driver.AddDevice(0x200));
        EXPECT_FALSE(driver.AddDevice(0x200)) << "one slot per device";
        EXPECT_FALSE(driver.AddDevice(0)) << "location 0 names no device";
        EXPECT_EQ(driver.Table()->slotCount, 2);

        const DriverSlot* first = driver.Slot(0);
        EXPECT_EQ(first->key, 0x100u);
        EXPECT_EQ(first->writeRingBytes, 0x1000);
        EXPECT_EQ(first->readRingBytes, 0x2000);
        // 0x2000 bytes are 2048 words, less 3 for the header, which gives a capacity of 2045.
        EXPECT_EQ(driver.FromDriverRing(0x100)->capacity, RingCapacity(0x2000));
        // Copied out now, because removing the device clears the slot that holds the name.
        ring = first->readRingName;
        EXPECT_TRUE(Exists(ring.c_str()));

        driver.RemoveDevice(0x100);
        EXPECT_EQ(driver.Slot(0)->key, 0u);
        EXPECT_FALSE(Exists(ring.c_str()));
        ASSERT_TRUE(driver.AddDevice(0x300));
        EXPECT_EQ(driver.Slot(0)->key, 0x300u) << "a freed slot is used again";
        // Reusing the freed slot leaves the count at 2 instead of raising it to 3.
        EXPECT_EQ(driver.Table()->slotCount, 2);
    }
    EXPECT_FALSE(Exists(kSlotTableName)) << "the driver going away takes its names";
}

TEST(MidiDriver, NamesBelongToTheFileRoot)
{
    std::string first, second;
    {
        platform::test::TempRoot root;
        first = platform::ipc::SystemName(kSlotTableName);
    }
    {
        platform::test::TempRoot root;
        second = platform::ipc::SystemName(kSlotTableName);
    }
    EXPECT_NE(first, second);
    // The search starts at index 1, so a leading slash is allowed but no later one.
    EXPECT_EQ(first.find('/', 1), std::string::npos);
}

} // namespace
