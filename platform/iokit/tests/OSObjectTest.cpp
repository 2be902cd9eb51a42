/*
 * Checks reference counting, copying, comparison, serialisation and lookup by class name for the
 * kernel containers. Every test runs under a fixture that compares the number of live objects
 * before and after, so a missing release fails the test even when its own checks pass.
 */
#include "platform/iokit/kernel/OSContainers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class LiveObjectsTest : public ::testing::Test {
protected:
    // Initialised as the fixture is constructed, which happens anew for each test and before its
    // body creates anything.
    long mBaseline = platform::iokit::LiveObjects();
    void TearDown() override { EXPECT_EQ(platform::iokit::LiveObjects(), mBaseline); }
};

TEST_F(LiveObjectsTest, DictionaryRetainsValuesAndReleasesThemWithItself)
{
    OSDictionary* d = OSDictionary::withCapacity(2);
    OSNumber* n = OSNumber::withNumber(0x1234, 16);
    ASSERT_TRUE(d->setObject("n", n));
    // One reference from creation and one held by the dictionary.
    EXPECT_EQ(n->getRetainCount(), 2);
    ASSERT_TRUE(d->setObject("n", n)); // replacing keeps one reference
    EXPECT_EQ(n->getRetainCount(), 2);
    EXPECT_EQ(d->getObject("n"), n);
    EXPECT_EQ(d->getObject("missing"), nullptr);
    n->release();
    d->release();
}

TEST_F(LiveObjectsTest, CopiedDictionaryIsEqualAndIndependent)
{
    OSDictionary* a = OSDictionary::withCapacity(2);
    OSString* s = OSString::withCString("QvKernelDeviceTalvo");
    EXPECT_TRUE(a->setObject("IOProviderClass", s));
    OSDictionary* b = OSDictionary::withDictionary(a);
    EXPECT_TRUE(a->isEqualTo(b));
    // Removing from the copy must not reach the source, whose count stays at 1.
    b->removeObject("IOProviderClass");
    EXPECT_FALSE(a->isEqualTo(b));
    EXPECT_EQ(a->getCount(), 1u);
    s->release();
    a->release();
    b->release();
}

TEST_F(LiveObjectsTest, ValuesCompareAndSerialise)
{
    OSNumber* wide = OSNumber::withNumber(0x1FFFF, 16); // masked to its width
    // 0x1FFFF needs 17 bits; keeping the low 16 leaves 0xFFFF.
    EXPECT_EQ(wide->unsigned32BitValue(), 0xFFFFu);
    const unsigned char bytes[] = {1, 2, 3};
    OSData* d = OSData::withBytes(bytes, 3);
    EXPECT_TRUE(d->isEqualTo(bytes, 3));
    // The first two bytes agree, but a shorter length is not equal.
    EXPECT_FALSE(d->isEqualTo(bytes, 2));
    OSSerialize* s = OSSerialize::withCapacity(64);
    OSDictionary* dict = OSDictionary::withCapacity(2);
    EXPECT_TRUE(dict->setObject("n", wide));
    EXPECT_TRUE(dict->setObject("d", d));
    EXPECT_TRUE(dict->serialize(s));
    // Entries appear in the order they were set. A number carries its width in decimal and its
    // value in hex, and data is written as two hex digits per byte.
    EXPECT_STREQ(s->text(), "<dict><key>n</key><integer size=\"16\">0xffff</integer><key>d</key><data>010203</data></dict>");
    for (OSObject* o : {(OSObject*)wide, (OSObject*)d, (OSObject*)s, (OSObject*)dict})
        o->release();
}

TEST_F(LiveObjectsTest, ClassesAreFoundByNameAndKnowTheirAncestry)
{
    OSObject* o = OSMetaClass::allocClassWithName("OSArray");
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->metaCast("OSCollection"));
    EXPECT_TRUE(o->metaCast("OSObject"));
    EXPECT_FALSE(o->metaCast("OSDictionary"));
    EXPECT_NE(OSDynamicCast(OSArray, o), nullptr);
    EXPECT_EQ(OSDynamicCast(OSDictionary, o), nullptr);
    o->release();
    EXPECT_EQ(OSMetaClass::allocClassWithName("NoSuchClass"), nullptr);
    EXPECT_EQ(OSMetaClass::allocClassWithName("OSCollection"), nullptr); // abstract
}

} // namespace
