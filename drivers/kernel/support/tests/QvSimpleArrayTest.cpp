/*
 * Checks how the array counts holders and when it destroys objects. An add raises an object's
 * mRefCount; remove and removeAll lower it without destroying, while del, deleteAll and the
 * array's destructor destroy an object once no entry holds it any more. Item's destructor raises a
 * counter that the fixture resets before each test, so the expected deaths can be compared by
 * number.
 */
#include "drivers/kernel/support/QvSimpleArray.h"

#include <gtest/gtest.h>

namespace {

int gDestroyed = 0;
struct Item : QvSimpleObject {
    ~Item() override { ++gDestroyed; }
};

class QvSimpleArrayTest : public ::testing::Test {
protected:
    void SetUp() override { gDestroyed = 0; }
};

TEST_F(QvSimpleArrayTest, SixtyFifthAddFailsAndLeavesTheObjectAlone)
{
    QvSimpleArray array;
    Item* items = new Item[65];
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(array.add(&items[i]));
    // The array takes 64 entries. A refused add must not count as a holder, so mRefCount stays 0.
    EXPECT_FALSE(array.add(&items[64]));
    EXPECT_EQ(items[64].mRefCount, 0);
    EXPECT_FALSE(array.add(nullptr));
    EXPECT_EQ(array.getCount(), 64);
    // Needed before delete[] below: the array outlives the items, and its destructor would
    // otherwise work on freed objects.
    array.removeAll(); // destroys nothing
    EXPECT_EQ(gDestroyed, 0);
    EXPECT_EQ(items[0].mRefCount, 0);
    delete[] items;
}

TEST_F(QvSimpleArrayTest, ObjectHeldByTwoArraysDiesWithTheLastHolder)
{
    auto* shared = new Item;
    auto* own = new Item;
    QvSimpleArray first, second;
    EXPECT_TRUE(first.add(shared));
    EXPECT_TRUE(first.add(own));
    EXPECT_TRUE(second.add(shared));
    EXPECT_EQ(shared->mRefCount, 2);
    first.deleteAll();
    EXPECT_EQ(gDestroyed, 1); // only `own`
    EXPECT_EQ(shared->mRefCount, 1);
    EXPECT_EQ(first.atPos(0), nullptr);
    second.deleteAll();
    EXPECT_EQ(gDestroyed, 2);
}

TEST_F(QvSimpleArrayTest, RemoveAndLookupBounds)
{
    Item a, b, c, stranger;
    QvSimpleArray array;
    EXPECT_TRUE(array.add(&a));
    EXPECT_TRUE(array.add(&b));
    EXPECT_TRUE(array.add(&c));
    EXPECT_EQ(array.remove(&stranger), nullptr);
    EXPECT_EQ(array.remove(nullptr), nullptr);
    EXPECT_EQ(array.getCount(), 3);
    EXPECT_EQ(array.atPos(-1), nullptr);
    EXPECT_EQ(array.atPos(3), nullptr);
    EXPECT_EQ(array.remove(&a), &a); // later entries move down
    EXPECT_EQ(array.atPos(0), &b);
    EXPECT_EQ(array.atPos(1), &c);
    EXPECT_EQ(array.mObjects[2], nullptr);
    EXPECT_FALSE(array.contains(&a));
    EXPECT_EQ(a.mRefCount, 0);
    // The items live on the stack and the array's destructor runs before theirs, so it must hold
    // nothing by then or it would delete them.
    array.removeAll();
}

TEST_F(QvSimpleArrayTest, DelDestroysOnlyUnheldObjectsAndDoubleEntriesOnce)
{
    auto* twice = new Item;
    auto* kept = new Item;
    QvSimpleArray array, other;
    EXPECT_TRUE(array.add(twice));
    // The same object added twice makes two entries and a count of 2, so it takes two del calls to
    // destroy it.
    EXPECT_TRUE(array.add(twice));
    EXPECT_TRUE(array.add(kept));
    EXPECT_TRUE(other.add(kept));
    array.del(kept); // still held by `other`
    EXPECT_EQ(gDestroyed, 0);
    array.del(twice); // one entry left
    EXPECT_EQ(gDestroyed, 0);
    array.del(twice);
    EXPECT_EQ(gDestroyed, 1);
    other.del(kept);
    EXPECT_EQ(gDestroyed, 2);
}

TEST_F(QvSimpleArrayTest, DestructorDeletesWhatItAloneHolds)
{
    {
        QvSimpleArray array;
        EXPECT_TRUE(array.add(new Item));
        EXPECT_TRUE(array.add(new Item));
    }
    EXPECT_EQ(gDestroyed, 2);
}

} // namespace
