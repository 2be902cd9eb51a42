// Reference counting and autorelease pools.
#include "platform/cocoa/NSAutoreleasePool.h"

#include <gtest/gtest.h>

namespace {

// Adds one to the test's counter on destruction, so a deletion can be seen without touching the
// dead object.
class CCounted : public NSObject {
public:
    explicit CCounted(int& deleted) : mDeleted(deleted) {}
    ~CCounted() override { ++mDeleted; }

private:
    int& mDeleted;
};

TEST(Autorelease, ThePoolReleasesItsReferencesInnermostFirst)
{
    int deleted = 0;
    NSAutoreleasePool* outer = NSAutoreleasePool::alloc()->init();
    auto* kept = new CCounted(deleted);
    // Raises the count to 2: one reference goes to the outer pool below, the other stays with the
    // test.
    kept->retain();
    kept->autorelease();
    NSAutoreleasePool* inner = NSAutoreleasePool::alloc()->init();
    (new CCounted(deleted))->autorelease();
    // The unnamed object had only its first reference, which this pool gives up; kept belongs to
    // the outer pool and is untouched.
    inner->release();
    EXPECT_EQ(deleted, 1) << "the inner pool's object";
    // Takes kept from 2 references to 1, so it survives.
    outer->release();
    EXPECT_EQ(deleted, 1) << "one reference is still held";
    EXPECT_EQ(kept->retainCount(), 1u);
    kept->release();
    EXPECT_EQ(deleted, 2);
}

TEST(Autorelease, WithoutAPoolTheReferenceGoesAtOnce)
{
    int deleted = 0;
    (new CCounted(deleted))->autorelease();
    EXPECT_EQ(deleted, 1);
}

} // namespace
