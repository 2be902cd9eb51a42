/*
 * Checks how collections hold reference-counted objects, grow, search and keep order. Probe
 * objects make lifetime and forwarded commands visible, while QvString elements give the sorted
 * collection something to order. Adding takes a reference and removing drops one; an object is
 * deleted when its count falls to zero. Objects made with new therefore belong to the collection
 * once added, and a stack object needs a reference of its own before it goes in.
 */
#include "drivers/tools/QvCollection.h"
#include "drivers/tools/QvString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts its destructions and the commands it receives.
class Probe : public QvObject {
public:
    explicit Probe(int* deaths = nullptr) : mDeaths(deaths) {}
    ~Probe() override
    {
        if (mDeaths)
            ++*mDeaths;
    }
    // Packs both arguments into one number so that swapped arguments show: 3 and 4 give 304, not
    // 403.
    void onCommand(int a, int b) override { mCommands.push_back(a * 100 + b); }
    std::vector<int> mCommands;

private:
    int* mDeaths;
};

// The cast is unchecked, so pass only collections whose elements are all QvString.
std::vector<std::string> Texts(const QvCollection& c)
{
    std::vector<std::string> out;
    for (int i = 0; i < c.count(); ++i)
        out.emplace_back(static_cast<const char*>(*static_cast<QvString*>(c.atPos(i))));
    return out;
}

TEST(QvCollection, ReferencesFollowMembership)
{
    int deaths = 0;
    auto* a = new Probe(&deaths);
    auto* b = new Probe(&deaths);
    {
        QvCollection c;
        EXPECT_FALSE(c.add(nullptr));
        EXPECT_TRUE(c.add(a));
        EXPECT_TRUE(c.add(a)); // twice: two slots, two references
        EXPECT_TRUE(c.add(b));
        EXPECT_EQ(a->getReferences(), 2);
        c.remove(a);
        EXPECT_EQ(c.count(), 2);
        EXPECT_EQ(c.atPos(0), a); // the first slot holding a went
        EXPECT_EQ(c.atPos(1), b);
        Probe outsider;
        c.remove(&outsider); // not a member: nothing
        EXPECT_EQ(c.count(), 2);
        // a still has one reference from its second slot, so removing the first slot deletes
        // nothing.
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 2); // the destructor released both

    auto* held = new Probe(&deaths);
    // A new object starts with a count of zero. Taking and dropping one reference deletes it, so
    // held must not be used after the next line.
    held->incReferences();
    EXPECT_EQ(held->decReferences(), 0);
    EXPECT_EQ(deaths, 3);
}

TEST(QvCollection, GrowthAndLimit)
{
    QvCollection c;
    EXPECT_EQ(c.capacity(), 5);
    Probe p;
    p.incReferences(); // kept by the test, so the collection never deletes it
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(c.add(&p));
    // The sixth element does not fit the first five slots, and the capacity doubles.
    EXPECT_EQ(c.capacity(), 10);
    while (c.count() < QvCollection::kMaxCapacity)
        ASSERT_TRUE(c.add(&p));
    EXPECT_EQ(c.capacity(), QvCollection::kMaxCapacity);
    EXPECT_FALSE(c.add(&p));
    // Must come before the end of the test: p is declared after c and so destroyed first, and c
    // would still point to it.
    c.removeAll();
    EXPECT_EQ(c.count(), 0);
    EXPECT_EQ(c.capacity(), QvCollection::kMaxCapacity);
    // Only the test's own reference is left, so the refused add took none.
    EXPECT_EQ(p.getReferences(), 1);
}

TEST(QvCollection, SearchesAndCommands)
{
    QvCollection c;
    auto* a = new Probe;
    auto* b = new Probe;
    EXPECT_TRUE(c.add(a));
    EXPECT_TRUE(c.add(b));
    Probe key;
    EXPECT_EQ(c.find(&key), a); // the base equality matches everything
    EXPECT_EQ(c.findIndex(nullptr), -1);
    EXPECT_EQ(c.findSameIndex(b), 1);
    EXPECT_FALSE(c.findSame(&key));
    EXPECT_EQ(c.atPos(2), nullptr);
    EXPECT_EQ(c.atPos(-1), nullptr);
    c.forEach(3, 4);
    // The braces make a vector with the one element 304, not 304 elements.
    EXPECT_EQ(a->mCommands, std::vector<int>{304});
    EXPECT_EQ(b->mCommands, std::vector<int>{304});
}

TEST(QvSortedCollection, KeepsOrderAndFindsFirstOfEqual)
{
    QvSortedCollection c;
    for (const char* t : {"b", "a", "c", "b", "d", "b"}) {
        EXPECT_TRUE(c.add(new QvString(t)));
    }
    EXPECT_EQ(Texts(c), (std::vector<std::string>{"a", "b", "b", "b", "c", "d"}));
    QvString key("b");
    // Three equal strings sit at 1 to 3, and the search must give the first of them.
    EXPECT_EQ(c.findIndex(&key), 1);
    QvString missing("bb");
    EXPECT_EQ(c.findIndex(&missing), -1);
    QvString last("d");
    EXPECT_EQ(c.findIndex(&last), 5);
}

TEST(QvSortedCollection, UnsortedAddsAndResort)
{
    QvSortedCollection c;
    for (const char* t : {"m", "z", "a"}) {
        EXPECT_TRUE(c.addUnsorted(new QvString(t)));
    }
    EXPECT_FALSE(c.isSorted());
    EXPECT_EQ(Texts(c), (std::vector<std::string>{"m", "z", "a"}));
    // Turning sorting on also reorders the elements that are already there.
    c.setSorted(true);
    EXPECT_EQ(Texts(c), (std::vector<std::string>{"a", "m", "z"}));
    for (int i = 0; i < 20; ++i) { // grows past the first capacity
        EXPECT_TRUE(c.add(new QvString(std::to_string(i % 10).c_str())));
    }
    std::vector<std::string> texts = Texts(c);
    EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
    // The three letters plus twenty digits, each digit twice; equal strings are all kept.
    EXPECT_EQ(c.count(), 23);
}

} // namespace
