// The property item: a changed value is stored and, when asked, reported to
// the host; an equal value or an item of another kind changes nothing.
#include "drivers/common/commons/PropertyItem.h"
#include "platform/system/Log.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Host : PropertyItemHost {
    void onPropertyChanged(PropertyItem* item) override { seen.push_back(item->get()); }
    std::vector<uint32_t> seen;
};

TEST(PropertyItem, SetStoresAndReportsOnlyChanges)
{
    struct Case {
        uint32_t value;
        bool notify;
        bool result;
        uint32_t stored;
        size_t reports;
    };
    const Case steps[] = {
        {0, true, false, 0, 0},   // equal to the start value
        {256, false, true, 256, 0}, // stored silently
        {256, true, false, 256, 0}, // equal again
        {512, true, true, 512, 1},
    };
    Host host;
    PropertyItem item(&host);
    for (const Case& c : steps) {
        EXPECT_EQ(item.set(c.value, c.notify), c.result) << c.value;
        EXPECT_EQ(item.getUInt32(), c.stored);
        EXPECT_EQ(host.seen.size(), c.reports);
    }
}

TEST(PropertyItem, AnItemOfAnotherKindIsRefused)
{
    Host host;
    PropertyItem item(&host, EPropType(1));
    EXPECT_EQ(item.get(), 0u); // every item starts at 0
    platform::log::Capture log;
    EXPECT_FALSE(item.set(9, true));
    EXPECT_EQ(item.getUInt32(), 0u);
    EXPECT_TRUE(host.seen.empty());
    EXPECT_TRUE(log.Contains("PropertyItem::set(UInt32 v) invalid type 1"));
    EXPECT_TRUE(log.Contains("PropertyItem::getUInt32 invalid type 1"));
}

} // namespace
