/*
 * Checks that typed preferences keep their defaults unless a stored value of the right kind
 * replaces them, and that they survive a trip through the preferences file. A test plants raw
 * values with the Store helpers or lets one object write its own, then builds an object with the
 * same five properties and reads the domain into it. Properties have to be registered before
 * readAll, and writing happens when the object is destroyed.
 */
#include "plugin/editor/EditorTables.h"
#include "plugin/editor/KPreferenceObject.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFPreferences.h"
#include "platform/system/Log.h"
#include "platform/system/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const char* const kDomain = "com.talvo.editortest";

class Preferences : public ::testing::Test {
protected:
    // Stores a value in the domain the way another process would have.
    void Store(const char* key, CFPropertyListRef value)
    {
        platform::cf::Owned<CFStringRef> name(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
        platform::cf::Owned<CFStringRef> domain(CFStringCreateWithCString(nullptr, kDomain, kCFStringEncodingUTF8));
        CFPreferencesSetAppValue(name.get(), value, domain.get());
        // A failed ASSERT leaves this helper alone, not the test that called it; the test runs on
        // with the failure recorded.
        ASSERT_TRUE(CFPreferencesAppSynchronize(domain.get()));
    }
    void StoreNumber(const char* key, CFNumberType type, const void* value)
    {
        platform::cf::Owned<CFNumberRef> number(CFNumberCreate(nullptr, type, value));
        Store(key, number.get());
    }
    void StoreText(const char* key, const char* text)
    {
        platform::cf::Owned<CFStringRef> string(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
        Store(key, string.get());
    }
    std::unique_ptr<KPreferenceObject> MakeObject()
    {
        auto object = std::make_unique<KPreferenceObject>(kDomain);
        // Count and Ratio default to 7, which neither 12 nor 2.5, rounded either way, can produce,
        // so a 7 after reading shows that the stored value was refused.
        object->addLongProperty("Count", 7);
        object->addLongProperty("Ratio", 7);
        object->addBoolProperty("ShowLargeBufferWarning", true);
        object->addStringProperty("Title", "none");
        // With a table attached, the number is stored as the table's text: kLabelNone goes into
        // the file as "No Label" and is turned back into the number on reading.
        object->addLongProperty("Align", kLabelTop, &LabelPosTable());
        return object;
    }

    // A member outlives the locals of the test body, so objects that write on destruction still
    // find the temporary root in place.
    platform::test::TempRoot root;
};

TEST_F(Preferences, StoredValuesOfTheWrongKindLeaveTheDefaults)
{
    StoreText("Count", "12");       // a text under a long
    const double ratio = 2.5;       // a fraction under a long
    StoreNumber("Ratio", kCFNumberDoubleType, &ratio);
    const long one = 1;             // a number under a bool
    StoreNumber("ShowLargeBufferWarning", kCFNumberLongType, &one);
    platform::log::Capture log;
    auto object = MakeObject();
    object->readAll();
    EXPECT_EQ(object->getLongProperty("Count"), 7);
    EXPECT_EQ(object->getLongProperty("Ratio"), 7);
    EXPECT_TRUE(object->getBoolProperty("ShowLargeBufferWarning"));
    // The kind of the stored value picks the setter: the text "12" goes to setStringProperty,
    // which knows no string property called Count.
    EXPECT_TRUE(log.Contains("setStringProperty(Count) for Object of type com.talvo.editortest not found."));
    // A stored 1 converted to a bool would also read as true, so it is this line that shows the
    // number was refused.
    EXPECT_TRUE(log.Contains("setLongProperty(ShowLargeBufferWarning)"));
}

TEST_F(Preferences, ValuesSurviveAWriteAndARead)
{
    {
        auto object = MakeObject();
        object->setLongProperty("Count", -40);
        object->setBoolProperty("ShowLargeBufferWarning", false);
        object->setStringProperty("Title", "シンセサイザー 音色"); // needs three bytes a character
        object->setLongProperty("Align", kLabelNone);
    } // destruction writes everything and synchronises the domain

    const std::string file = root.ReadFile("/Users/tester/Library/Preferences/com.talvo.editortest.plist");
    // Ratio was never set, yet its key is expected: properties still at their default are written
    // too.
    for (const char* key : {"Count", "Ratio", "ShowLargeBufferWarning", "Title", "Align"})
        EXPECT_NE(file.find(std::string("<key>") + key + "</key>"), std::string::npos) << key;
    EXPECT_NE(file.find("<string>No Label</string>"), std::string::npos);

    // The second object starts from the defaults again, so the values below can only have come
    // from the stored domain.
    auto object = MakeObject();
    object->readAll();
    EXPECT_EQ(object->getLongProperty("Count"), -40);
    EXPECT_FALSE(object->getBoolProperty("ShowLargeBufferWarning"));
    EXPECT_EQ(object->getStringProperty("Title"), "シンセサイザー 音色");
    EXPECT_EQ(object->getLongProperty("Align"), kLabelNone);
}

TEST_F(Preferences, NothingStoredKeepsTheDefaults)
{
    auto object = MakeObject();
    EXPECT_FALSE(object->readPreference("Count"));
    object->readAll();
    EXPECT_EQ(object->getLongProperty("Count"), 7);
    EXPECT_EQ(object->getStringProperty("Title"), "none");
    EXPECT_EQ(object->getDomain(), kDomain);
}

} // namespace
