/*
 * Checks that property lists survive being written as XML and read back, that hand-written XML is
 * accepted in its looser forms, and that damaged text or unwritable trees give null together with
 * an error. SampleTree builds the tree for the round trip, and Parse takes text through the reader
 * for the other tests as well. What a Create call returns belongs to the test, which releases it,
 * while collections hold references of their own to their values.
 */
#include "platform/corefoundation/CoreFoundation.h"
#include "platform/corefoundation/CFObject.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// CFDataCreate copies the bytes, so a temporary string may be passed. The caller releases the
// result.
CFDataRef Bytes(const std::string& text)
{
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()));
}

// Built from pointer and length, because CFData has no terminating zero and may hold zero bytes.
std::string Text(CFDataRef data)
{
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
}

// Returns a plist that the caller must release, or null when the text is refused. On refusal the
// caller also owns the object stored in error.
CFPropertyListRef Parse(const std::string& xml, CFErrorRef* error = nullptr,
                        CFOptionFlags options = kCFPropertyListImmutable)
{
    CFDataRef data = Bytes(xml);
    // Starts at a value that is not the XML constant, so the check below passes only if the reader
    // reports the format itself.
    CFPropertyListFormat format = 0;
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, options, &format, error);
    // The tree has to stand on its own, since its source bytes are released before it is looked
    // at.
    CFRelease(data);
    // Checked on success only, because the damaged-input test comes through here too and expects
    // null.
    if (plist) {
        EXPECT_EQ(format, kCFPropertyListXMLFormat_v1_0);
    }
    return plist;
}

// A tree with every type, texts that need escaping and data of every tail
// length.
CFDictionaryRef SampleTree()
{
    // The CFType callbacks make the dictionary retain its values and compare its keys with
    // CFEqual, so the creator's references can be dropped once the values are in.
    CFMutableDictionaryRef root =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // 2147483648 is 2^31, the first value above the signed 32-bit range. The smallest 64-bit value
    // is written as a subtraction because 9223372036854775808 alone does not fit the signed type
    // before the minus applies.
    const int64_t integers[] = {0, -1, 2147483648LL, -9223372036854775807LL - 1};
    for (int64_t v : integers) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
        CFArrayAppendValue(list, n);
        CFRelease(n);
    }
    // 0.1 has no exact binary form and -2.5e300 lies beyond the range of a float, so the trees
    // compare equal only if reals keep double precision both ways.
    const double reals[] = {0.1, -2.5e300};
    for (double v : reals) {
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
        CFArrayAppendValue(list, n);
        CFRelease(n);
    }
    CFArrayAppendValue(list, kCFBooleanTrue);
    CFArrayAppendValue(list, kCFBooleanFalse);
    // Base64 takes three bytes at a time, so data of one, two and three bytes ends with two, one
    // and no padding characters.
    for (const char* bytes : {"", "a", "ab", "abc", "\x00\xff\x10\x80"}) {
        CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes),
                                   CFIndex(bytes[0] ? std::char_traits<char>::length(bytes) : 0));
        CFArrayAppendValue(list, d);
        CFRelease(d);
    }
    CFDictionarySetValue(root, CFSTR("List"), list);
    // The carriage return is the delicate character here: an XML reader that follows the standard
    // turns a literal CR LF into a single LF.
    CFStringRef odd = platform::cf::CreateString("a<b & c>d\r\n\ttab \xC3\xA9\xE2\x82\xAC");
    CFDictionarySetValue(root, CFSTR("Odd <key> & more"), odd);
    CFDictionarySetValue(root, CFSTR("Empty"), CFSTR(""));
    CFMutableDictionaryRef inner =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // Containers with nothing in them must come back as empty containers of the same type, not
    // vanish.
    CFDictionarySetValue(root, CFSTR("EmptyDict"), inner);
    CFArrayRef none = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    CFDictionarySetValue(root, CFSTR("EmptyArray"), none);
    // The root has retained these four, so it is their sole owner from here and the caller has one
    // object to release.
    for (CFTypeRef r : {CFTypeRef(list), CFTypeRef(odd), CFTypeRef(inner), CFTypeRef(none)})
        CFRelease(r);
    return root;
}

// Goes from tree to XML to tree to XML. Equal trees show that no value was lost, equal texts that
// writing is stable.
TEST(CFPropertyList, TreeOfEveryTypeSurvivesTheXmlForm)
{
    CFDictionaryRef tree = SampleTree();
    EXPECT_TRUE(CFPropertyListIsValid(tree, kCFPropertyListXMLFormat_v1_0));
    CFErrorRef error = nullptr;
    CFDataRef data = CFPropertyListCreateData(nullptr, tree, kCFPropertyListXMLFormat_v1_0, 0, &error);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(error, nullptr);
    const std::string xml = Text(data);
    // A search with rfind from position 0 can match at the start only, so this tests a prefix
    // without scanning the rest.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n", 0), 0u);
    EXPECT_NE(xml.find("<key>Odd &lt;key&gt; &amp; more</key>"), std::string::npos);
    // Keys are written sorted, so one tree always gives the same bytes.
    EXPECT_LT(xml.find("<key>Empty</key>"), xml.find("<key>List</key>"));

    CFPropertyListRef back = Parse(xml);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(CFEqual(back, tree)) << xml;
    CFDataRef again = CFPropertyListCreateData(nullptr, back, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    EXPECT_EQ(Text(again), xml);
    for (CFTypeRef r : {CFTypeRef(tree), CFTypeRef(data), back, CFTypeRef(again)})
        CFRelease(r);
}

TEST(CFPropertyList, ReadsHandWrittenFiles)
{
    // Comments, a document type, CDATA, entities, blanks, hex integers and
    // a bare top-level value are all accepted.
    CFPropertyListRef plist = Parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist SYSTEM "file://localhost/nothing.dtd">
<plist version="1.0">
  <!-- a comment -->
  <dict>
    <key>Name</key> <string>A &amp; B <![CDATA[<raw>]]></string>
    <key>Hex</key><integer> 0x1F </integer>
    <key>Data</key><data>
      AAEC
      Aw==
    </data>
  </dict>
</plist>)");
    ASSERT_NE(plist, nullptr);
    auto dict = static_cast<CFDictionaryRef>(plist);
    // The entity text and the CDATA section have to join into one string, with the markup inside
    // CDATA kept as plain characters.
    EXPECT_EQ(platform::cf::Utf8(static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("Name")))),
              "A & B <raw>");
    // 0x1F is 1 * 16 + 15 = 31; the blanks around it are ignored.
    int32_t hex = 0;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("Hex"))), kCFNumberSInt32Type, &hex));
    EXPECT_EQ(hex, 31);
    auto data = static_cast<CFDataRef>(CFDictionaryGetValue(dict, CFSTR("Data")));
    // Without its blanks the text is AAECAw==, eight characters or two groups of three bytes, less
    // two for the padding. That leaves the bytes 0, 1, 2 and 3.
    ASSERT_EQ(CFDataGetLength(data), 4);
    EXPECT_EQ(CFDataGetBytePtr(data)[3], 3);
    // Immutable unless asked otherwise.
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(dict), CFSTR("New"), kCFBooleanTrue);
    // The cast only satisfies the compiler. The object stays immutable, so the set must leave it
    // unchanged.
    EXPECT_FALSE(CFDictionaryContainsKey(dict, CFSTR("New")));
    CFRelease(plist);

    CFPropertyListRef bare = Parse("<string>alone</string>");
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(CFEqual(bare, CFSTR("alone")));
    CFRelease(bare);

    // With mutable containers asked for, the same cast and set do take effect.
    CFPropertyListRef editable = Parse("<plist><dict><key>A</key><array/></dict></plist>", nullptr,
                                       kCFPropertyListMutableContainers);
    ASSERT_NE(editable, nullptr);
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(editable)), CFSTR("B"),
                         kCFBooleanTrue);
    EXPECT_TRUE(CFDictionaryContainsKey(static_cast<CFDictionaryRef>(editable), CFSTR("B")));
    CFRelease(editable);
}

TEST(CFPropertyList, DamagedInputIsRefusedWithAnError)
{
    // The tags are balanced, so depth alone is the reason to refuse this text.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<array>";
    for (int i = 0; i < 300; ++i)
        deep += "</array>";
    // The integer out of range is 2^63, one above the largest signed 64-bit value. The date
    // element is well-formed XML, refused because of its type.
    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"not XML", "plain text"},
        {"empty", ""},
        {"unclosed", "<plist><dict><key>A</key><string>x</string>"},
        {"unknown element", "<plist><date>2020-01-01T00:00:00Z</date></plist>"},
        {"key without value", "<dict><key>A</key></dict>"},
        {"value without key", "<dict><string>x</string></dict>"},
        {"bad integer", "<integer>12x</integer>"},
        {"integer out of range", "<integer>9223372036854775808</integer>"},
        {"bad real", "<real>fast</real>"},
        {"bad base64", "<data>AA!A</data>"},
        {"element inside a string", "<string>a<b/>c</string>"},
        {"text between elements", "<array>loose<true/></array>"},
        {"content in a boolean", "<true>yes</true>"},
        {"two values", "<plist><true/><false/></plist>"},
        {"empty plist", "<plist></plist>"},
        {"nesting too deep", deep},
    };
    for (const auto& c : cases) {
        // Null again for each case, so an error from an earlier one cannot satisfy the check.
        CFErrorRef error = nullptr;
        CFPropertyListRef plist = Parse(c.xml, &error);
        EXPECT_EQ(plist, nullptr) << c.what;
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListReadCorruptError) << c.what;
        EXPECT_TRUE(CFEqual(CFErrorGetDomain(error), kCFErrorDomainCocoa));
        // Reached only when the expectation above has failed; the release keeps that failure from
        // leaking as well.
        if (plist)
            CFRelease(plist);
        CFRelease(error);
    }
}

// These objects are legal in memory but have no XML form. The validity check and the writer must
// agree on each of them.
TEST(CFPropertyList, TreesXmlCannotCarryAreNotWritten)
{
    CFMutableDictionaryRef numberKey =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    int32_t one = 1;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
    // The dictionary itself takes a number as key; a property list allows string keys only.
    CFDictionarySetValue(numberKey, n, CFSTR("x"));
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp"), kCFURLPOSIXPathStyle, true);
    CFArrayRef withUrl = CFArrayCreate(nullptr, reinterpret_cast<const void**>(&url), 1, &kCFTypeArrayCallBacks);
    // XML 1.0 forbids character 7 even as a character reference, so escaping cannot help. The
    // length 5 counts it after the four letters.
    CFStringRef control = platform::cf::CreateString(std::string("bell\x07", 5));

    for (CFTypeRef tree : {CFTypeRef(numberKey), CFTypeRef(withUrl), CFTypeRef(control)}) {
        EXPECT_FALSE(CFPropertyListIsValid(tree, kCFPropertyListXMLFormat_v1_0));
        CFErrorRef error = nullptr;
        EXPECT_EQ(CFPropertyListCreateData(nullptr, tree, kCFPropertyListXMLFormat_v1_0, 0, &error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListWriteInvalidError);
        CFRelease(error);
    }
    EXPECT_EQ(CFPropertyListCreateData(nullptr, CFSTR("x"), 200, 0, nullptr), nullptr); // not the XML format
    for (CFTypeRef r : {CFTypeRef(numberKey), CFTypeRef(n), CFTypeRef(url), CFTypeRef(withUrl), CFTypeRef(control)})
        CFRelease(r);
}

} // namespace
