// Reading the client's list by index while a device leaves it. Neither
// client has a seam between two of its look-ups (the library's removals run
// on a device's IO thread), so the reads are driven with a list that loses
// a device after a chosen look-up.
#include "device/vendor/ListedDeviceRead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if TALVO_DEVICE_INSTALLER_CLIENT
using namespace installer;
#endif

namespace {

// A client list that loses the device at `removedIndex` right after its
// `removeAfterCall`-th look-up (counting from 1; 0: never).
class ShrinkingList {
public:
    struct Listed {
        unsigned long location;
    };
    ShrinkingList(std::vector<Listed*> listed, int removeAfterCall, size_t removedIndex)
        : mListed(std::move(listed)), mRemoveAfter(removeAfterCall), mRemovedIndex(removedIndex)
    {
    }
    unsigned long tc_getNumDevices()
    {
        const unsigned long count = mListed.size();
        step();
        return count;
    }
    void* tc_getDeviceID(unsigned long index)
    {
        void* id = index < mListed.size() ? mListed[index] : nullptr;
        step();
        return id;
    }
    bool tc_getDeviceInfo(unsigned long index, TC_DeviceInfo& info)
    {
        const bool known = index < mListed.size();
        if (known)
            info.uniqueLocationID = uint32_t(mListed[index]->location);
        step();
        return known;
    }

private:
    void step()
    {
        if (++mCalls == mRemoveAfter && mRemovedIndex < mListed.size())
            mListed.erase(mListed.begin() + long(mRemovedIndex));
    }
    std::vector<Listed*> mListed;
    int mRemoveAfter;
    size_t mRemovedIndex;
    int mCalls = 0;
};

std::string Removal(int removeAfter, size_t removed)
{
    return "device " + std::to_string(removed) + " removed after look-up " + std::to_string(removeAfter);
}

// Whenever a device is removed during the read of index 1, the read either
// fails or gives a description and an ID of one device.
TEST(ListedDeviceRead, DescriptionAndIDComeFromOneDevice)
{
    ShrinkingList::Listed a{0x1000}, b{0x2000}, c{0x3000};
    for (int removeAfter = 0; removeAfter <= 3; ++removeAfter) {
        for (size_t removed = 0; removed < 3; ++removed) {
            SCOPED_TRACE(Removal(removeAfter, removed));
            ShrinkingList list({&a, &b, &c}, removeAfter, removed);
            TC_DeviceInfo info{};
            void* id = nullptr;
            if (!ReadListedDevice(list, 1, info, id))
                continue;
            ASSERT_NE(id, nullptr);
            EXPECT_EQ(info.uniqueLocationID, static_cast<ShrinkingList::Listed*>(id)->location);
        }
    }
    // Without a change the device at the index is read.
    ShrinkingList unchanged({&a, &b, &c}, 0, 0);
    TC_DeviceInfo info{};
    void* id = nullptr;
    ASSERT_TRUE(ReadListedDevice(unchanged, 1, info, id));
    EXPECT_EQ(id, &b);
    EXPECT_EQ(info.uniqueLocationID, 0x2000u);
    EXPECT_FALSE(ReadListedDevice(unchanged, 3, info, id));
}

// Whenever a device is removed during a search by location (after any of
// its look-ups), what is found is the ID of the device at that location,
// or nothing: never another device's ID.
TEST(ListedDeviceRead, ALocationIsFoundWithItsOwnDevicesID)
{
    ShrinkingList::Listed a{0x1000}, b{0x2000}, c{0x3000};
    for (unsigned long location : {0x1000ul, 0x2000ul, 0x3000ul}) {
        for (int removeAfter = 0; removeAfter <= 10; ++removeAfter) {
            for (size_t removed = 0; removed < 3; ++removed) {
                SCOPED_TRACE("location " + std::to_string(location) + ", " + Removal(removeAfter, removed));
                ShrinkingList list({&a, &b, &c}, removeAfter, removed);
                if (void* id = FindListedDeviceAt(list, location)) {
                    EXPECT_EQ(static_cast<ShrinkingList::Listed*>(id)->location, location);
                }
            }
        }
    }
    // Without a change every location finds its device, and no other.
    ShrinkingList unchanged({&a, &b, &c}, 0, 0);
    EXPECT_EQ(FindListedDeviceAt(unchanged, 0x3000), &c);
    EXPECT_EQ(FindListedDeviceAt(unchanged, 0x1000), &a);
    EXPECT_EQ(FindListedDeviceAt(unchanged, 0x4000), nullptr);
}

} // namespace
