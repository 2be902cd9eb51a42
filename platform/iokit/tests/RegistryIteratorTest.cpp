/*
 * Walks a registry plane that has no entries below the root and checks the answer to each step
 * that cannot be taken: entering before anything was returned, leaving the top level, and using a
 * non-iterator. The count of live names, compared at the end, shows that the refused calls leave
 * none behind.
 */
#include "platform/iokit/user/IOKitLib.h"

#include <gtest/gtest.h>

namespace {

using platform::iokit::test::LiveNames;

TEST(RegistryIterator, StepsAreRefusedWhereThereIsNothingToEnterOrExit)
{
    const size_t names = LiveNames();
    io_registry_entry_t root = IORegistryGetRootEntry(kIOMasterPortDefault);
    ASSERT_NE(root, 0u);
    io_name_t name;
    ASSERT_EQ(IORegistryEntryGetName(root, name), kIOReturnSuccess);
    EXPECT_STREQ(name, "Root");

    io_iterator_t it = 0;
    // An option of 1 is refused, so only the next call produces an iterator to release.
    EXPECT_EQ(IORegistryEntryCreateIterator(root, "TalvoEmptyPlane", 1, &it), kIOReturnUnsupported);
    ASSERT_EQ(IORegistryEntryCreateIterator(root, "TalvoEmptyPlane", 0, &it), kIOReturnSuccess);
    EXPECT_EQ(IORegistryIteratorEnterEntry(it), kIOReturnNoDevice) << "nothing returned yet";
    EXPECT_EQ(IOIteratorNext(it), 0u);
    EXPECT_EQ(IORegistryIteratorExitEntry(it), kIOReturnNoDevice) << "already at the top";
    IOIteratorReset(it);
    EXPECT_EQ(IOIteratorNext(it), 0u);
    EXPECT_EQ(IORegistryIteratorEnterEntry(root), kIOReturnBadArgument) << "not an iterator";

    EXPECT_EQ(IOObjectRelease(it), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(root), kIOReturnSuccess);
    EXPECT_EQ(LiveNames(), names);
}

} // namespace
