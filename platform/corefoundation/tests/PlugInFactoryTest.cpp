/*
 * Exercises the registry that ties a factory UUID to a function and to the plug-in types it makes.
 * The order matters: the function is registered first, then a type is declared for it, and only
 * then does a request for that type reach the function. The factory records its calls in globals,
 * which the fixture resets before each test.
 */
#include "platform/corefoundation/CFPlugIn.h"

#include "platform/corefoundation/CFOwned.h"

#include <gtest/gtest.h>

namespace {

int gCalls = 0;
CFUUIDRef gAskedType = nullptr;
// Its value is not used; its address identifies the instance the factory hands out.
int gInstance = 0;

void* Factory(CFAllocatorRef, CFUUIDRef type)
{
    ++gCalls;
    gAskedType = type;
    return &gInstance;
}

// A fresh factory UUID per test, forgotten afterwards.
struct PlugInFactoryTest : ::testing::Test {
    CFUUIDRef factory = CFUUIDCreate(nullptr);
    CFUUIDRef type = CFUUIDCreate(nullptr);
    void SetUp() override
    {
        gCalls = 0;
        gAskedType = nullptr;
    }
    void TearDown() override
    {
        (void)CFPlugInUnregisterFactory(factory); // a test may have unregistered it already
        CFRelease(factory);
        CFRelease(type);
    }
};

TEST_F(PlugInFactoryTest, RegisteredFactoryIsFoundForItsTypeAndMakesTheInstance)
{
    ASSERT_TRUE(CFPlugInRegisterFactoryFunction(factory, Factory));
    EXPECT_FALSE(CFPlugInRegisterFactoryFunction(factory, Factory)) << "registered twice";
    ASSERT_TRUE(CFPlugInRegisterPlugInType(factory, type));

    platform::cf::Owned<CFArrayRef> found(CFPlugInFindFactoriesForPlugInType(type));
    ASSERT_EQ(CFArrayGetCount(found.get()), 1);
    // Compared by content, so the array need not hold the very object that was registered.
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(found.get(), 0), factory));

    EXPECT_EQ(CFPlugInInstanceCreate(nullptr, factory, type), &gInstance);
    EXPECT_EQ(gCalls, 1);
    // Compared by address: the factory is expected to receive the caller's own type object.
    EXPECT_EQ(gAskedType, type);
}

TEST_F(PlugInFactoryTest, RefusalsCallNoFactory)
{
    CFUUIDRef other = CFUUIDCreate(nullptr);
    EXPECT_FALSE(CFPlugInRegisterPlugInType(factory, type)) << "factory not registered";
    EXPECT_EQ(CFPlugInInstanceCreate(nullptr, factory, type), nullptr);
    ASSERT_TRUE(CFPlugInRegisterFactoryFunction(factory, Factory));
    EXPECT_EQ(CFPlugInInstanceCreate(nullptr, factory, type), nullptr) << "type not declared";
    ASSERT_TRUE(CFPlugInRegisterPlugInType(factory, type));
    EXPECT_EQ(CFPlugInInstanceCreate(nullptr, factory, other), nullptr) << "another type";
    EXPECT_EQ(CFPlugInInstanceCreate(nullptr, nullptr, type), nullptr);
    EXPECT_FALSE(CFPlugInRegisterFactoryFunction(other, nullptr));
    platform::cf::Owned<CFArrayRef> none(CFPlugInFindFactoriesForPlugInType(other));
    EXPECT_EQ(CFArrayGetCount(none.get()), 0);
    // Covers each attempt above, including those made while the factory was registered, so none of
    // the nulls came out of a factory call.
    EXPECT_EQ(gCalls, 0);

    (void)CFPlugInUnregisterFactory(factory); // a test may have unregistered it already
    EXPECT_EQ(CFPlugInInstanceCreate(nullptr, factory, type), nullptr) << "unregistered";
    // The second unregistration finds nothing left and returns false.
    EXPECT_FALSE(CFPlugInUnregisterFactory(factory));
    CFRelease(other);
}

} // namespace
