// Reads XML property lists with libxml2: no network, no external entities,
// no DTD loading; every element is checked before a value is made of it.
#include "platform/corefoundation/CFArray.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFOwned.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/PropertyListXml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace platform::cf::plist {
namespace {

bool Named(const xmlNode* node, const char* name)
{
    return std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// A null text counts as blank.
bool IsBlank(const xmlChar* text)
{
    for (; text && *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r')
            return false;
    return true;
}

// Gives the digit's 6-bit value, or -1 for a character outside the alphabet.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Decodes base64, blanks ignored; false for any other stray character.
[[nodiscard]] bool DecodeBase64(const std::string& text, std::vector<UInt8>& out)
{
    // Collects up to four digits, 24 bits, before they are written out as three bytes.
    uint32_t bits = 0;
    int count = 0;
    int padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = Base64Value(c);
        // Once a "=" was seen, a further digit is refused.
        if (v < 0 || padding)
            return false;
        bits = (bits << 6) | uint32_t(v);
        if (++count == 4) {
            out.push_back(UInt8(bits >> 16));
            out.push_back(UInt8(bits >> 8));
            out.push_back(UInt8(bits));
            bits = 0;
            count = 0;
        }
    }
    // A single leftover digit holds 6 bits, too few for a byte.
    if (count == 1 || padding > 2)
        return false;
    // Two leftover digits hold 12 bits, of which the low 4 are dropped: "TQ==" gives 19 * 64 + 16
    // = 1232, and 1232 >> 4 is 77, "M".
    if (count == 2)
        out.push_back(UInt8(bits >> 4));
    else if (count == 3) {
        // Three leftover digits hold 18 bits, of which the low 2 are dropped: "TWE=" gives 79236,
        // whose shifts by 10 and 2 yield the bytes 77 and 97, "Ma".
        out.push_back(UInt8(bits >> 10));
        out.push_back(UInt8(bits >> 2));
    }
    return true;
}

using Owned = platform::cf::Owned<CFTypeRef>;

// Turns an XML element into a value by recursion: Value picks the conversion by element name, and
// Array and Dictionary call it again for their children. A failure is a null result with mFailed
// set and the reason in the caller's string, which must outlive the reader. mMutable affects
// arrays, dictionaries and data; strings and numbers are made the same way either way.
class Reader {
public:
    Reader(bool mutableContainers, std::string& why) : mMutable(mutableContainers), mWhy(why) {}

    CFTypeRef Value(const xmlNode* node, int depth)
    {
        // Bounds the recursion, and with it the stack that a deeply nested document can use. The
        // root value has depth 0.
        if (depth > kMaxDepth)
            return Fail("nesting too deep");
        if (Named(node, "dict"))
            return Dictionary(node, depth);
        if (Named(node, "array"))
            return Array(node, depth);
        if (Named(node, "true") || Named(node, "false")) {
            // FirstElement also returns null for stray text, so mFailed is needed to catch
            // "<true>x</true>".
            if (FirstElement(node->children) || mFailed)
                return Fail("a boolean has content");
            return Named(node, "true") ? kCFBooleanTrue : kCFBooleanFalse;
        }
        std::string text;
        if (!LeafText(node, text))
            return nullptr;
        if (Named(node, "string"))
            return CreateString(text);
        if (Named(node, "integer"))
            return Integer(text);
        if (Named(node, "real"))
            return Real(text);
        if (Named(node, "data")) {
            std::vector<UInt8> bytes;
            if (!DecodeBase64(text, bytes))
                return Fail("data is not base64");
            CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
            if (!mMutable)
                return data;
            // The mutable copy replaces the first object, which is released so that the caller
            // gets a single reference.
            CFMutableDataRef copy = CFDataCreateMutableCopy(nullptr, 0, data);
            CFRelease(data);
            return copy;
        }
        return Fail("unsupported element <" + std::string(reinterpret_cast<const char*>(node->name)) + ">");
    }

    // The next element at or after `node`, or null; null also when a
    // non-blank text stands between elements (mFailed is then set).
    const xmlNode* FirstElement(const xmlNode* node)
    {
        for (; node; node = node->next) {
            if (node->type == XML_ELEMENT_NODE)
                return node;
            // Comments and other node kinds are passed over, and so is the white space that
            // indents a list.
            if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && !IsBlank(node->content)) {
                Fail("stray text between elements");
                return nullptr;
            }
        }
        return nullptr;
    }

    bool Failed() const { return mFailed; }

    // Keeps the first reason: outer levels may fail again while unwinding, and their broader
    // message must not hide the cause. The null pointer type lets callers return it as a value or
    // as a node.
    std::nullptr_t Fail(std::string why)
    {
        if (!mFailed)
            mWhy = std::move(why);
        mFailed = true;
        return nullptr;
    }

private:
    // Joins the text pieces directly inside a leaf, since a comment splits them: "a<!-- x -->b"
    // gives "ab". An empty element gives an empty string.
    [[nodiscard]] bool LeafText(const xmlNode* node, std::string& text)
    {
        for (const xmlNode* child = node->children; child; child = child->next) {
            if (child->type == XML_ELEMENT_NODE) {
                Fail("an element inside <" + std::string(reinterpret_cast<const char*>(node->name)) + ">");
                return false;
            }
            if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
                text += reinterpret_cast<const char*>(child->content);
        }
        return true;
    }

    CFTypeRef Integer(const std::string& text)
    {
        // Blanks are skipped by hand because the test for a hex prefix looks at fixed positions.
        const char* start = text.c_str();
        while (*start == ' ' || *start == '\t' || *start == '\n' || *start == '\r')
            ++start;
        char* end = nullptr;
        // strtoll reports overflow only through errno, so an older value must be cleared first.
        errno = 0;
        const bool hex = (start[0] == '0' && (start[1] == 'x' || start[1] == 'X')) ||
                         (start[0] == '-' && start[1] == '0' && (start[2] == 'x' || start[2] == 'X'));
        // The base is explicit so that a leading zero does not mean octal: "010" is 10, while
        // "-0x10" is -16.
        const long long value = std::strtoll(start, &end, hex ? 16 : 10);
        // Refuses text without digits, values outside the signed 64-bit range, and anything but
        // blanks after the number.
        if (end == start || errno == ERANGE || !IsBlank(reinterpret_cast<const xmlChar*>(end)))
            return Fail("bad integer \"" + text + "\"");
        const int64_t v = value;
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    }

    CFTypeRef Real(const std::string& text)
    {
        double value = 0;
        if (text == "nan")
            value = std::nan("");
        else if (text == "+infinity" || text == "infinity" || text == "-infinity")
            value = text[0] == '-' ? -INFINITY : INFINITY;
        else {
            char* end = nullptr;
            value = std::strtod(text.c_str(), &end);
            // No progress means there was no number; trailing blanks are allowed, other characters
            // are not.
            if (end == text.c_str() || !IsBlank(reinterpret_cast<const xmlChar*>(end)))
                return Fail("bad real \"" + text + "\"");
        }
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
    }

    CFTypeRef Array(const xmlNode* node, int depth)
    {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        // Owns the array under construction, so the early returns below release it with the values
        // added so far.
        Owned hold(array);
        for (const xmlNode* child = FirstElement(node->children); child; child = FirstElement(child->next)) {
            Owned value(Value(child, depth + 1));
            if (!value)
                return nullptr;
            CFArrayAppendValue(array, value.get());
        }
        // The loop ends in the same way at the last element and at stray text; only mFailed tells
        // them apart.
        if (mFailed)
            return nullptr;
        if (mMutable)
            return hold.release();
        // The caller gets an immutable copy, and hold releases the working array.
        return CFArrayCreateCopy(nullptr, array);
    }

    CFTypeRef Dictionary(const xmlNode* node, int depth)
    {
        CFMutableDictionaryRef dictionary =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        Owned hold(dictionary);
        // Children come as key and value in turn. Each pass takes one pair, and the step goes on
        // from the value because key is moved there at the end.
        for (const xmlNode* key = FirstElement(node->children); key; key = FirstElement(key->next)) {
            if (!Named(key, "key"))
                return Fail("a dictionary entry without <key>");
            std::string name;
            if (!LeafText(key, name))
                return nullptr;
            const xmlNode* value = FirstElement(key->next);
            // If stray text was the cause, that reason is already recorded and stays.
            if (!value)
                return Fail("a dictionary key without a value");
            Owned keyString(CreateString(name));
            Owned made(Value(value, depth + 1));
            if (!made)
                return nullptr;
            // When a key occurs twice, the later value replaces the earlier one.
            CFDictionarySetValue(dictionary, keyString.get(), made.get());
            key = value;
        }
        if (mFailed)
            return nullptr;
        if (mMutable)
            return hold.release();
        return CFDictionaryCreateCopy(nullptr, dictionary);
    }

    bool mMutable;
    bool mFailed = false;
    std::string& mWhy;
};

// Frees the whole node tree, so the nodes the reader walks are valid only while the document's
// owner lives.
struct FreeDoc {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

} // namespace

// Returns a value the caller must release, or null with the reason in why. The value may stand
// inside a plist element or be the root element itself.
CFTypeRef ReadXml(const unsigned char* bytes, size_t length, bool mutableContainers, std::string& why)
{
    // xmlReadMemory takes the length as an int, so a larger size would be cut by the cast.
    if (length > size_t(INT_MAX)) {
        why = "too large";
        return nullptr;
    }
    // The parser prints no messages of its own; the reason is fetched from xmlGetLastError below.
    // CDATA sections are merged into plain text nodes.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    std::unique_ptr<xmlDoc, FreeDoc> doc(
        xmlReadMemory(reinterpret_cast<const char*>(bytes), int(length), nullptr, nullptr, options));
    if (!doc) {
        const xmlError* error = xmlGetLastError();
        why = "not well-formed XML";
        if (error && error->message) {
            why += ": ";
            why += error->message;
            // libxml2 ends its messages with a newline, which would break up the caller's text.
            while (!why.empty() && why.back() == '\n')
                why.pop_back();
        }
        return nullptr;
    }
    Reader reader(mutableContainers, why);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root && Named(root, "plist"))
        root = reader.FirstElement(root->children);
    // Reached by an empty plist element, or by one whose first content is stray text; in the
    // second case Fail keeps the earlier reason.
    if (!root) {
        reader.Fail("no value in the property list");
        return nullptr;
    }
    CFTypeRef value = reader.Value(root, 0);
    // The parent is an element only when the value was found inside plist; a bare root's parent is
    // the document node. A second element after the value is refused, and the value already made
    // is released first.
    if (value && root->parent && root->parent->type == XML_ELEMENT_NODE && reader.FirstElement(root->next)) {
        CFRelease(value);
        reader.Fail("more than one value in the property list");
        return nullptr;
    }
    return value;
}

} // namespace platform::cf::plist
