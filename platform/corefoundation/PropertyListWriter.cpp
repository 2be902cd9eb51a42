// Writes property lists as XML: tab-indented, dictionary keys sorted so the
// same tree always gives the same bytes.
#include "platform/corefoundation/CFArray.h"
#include "platform/system/Log.h"
#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/PropertyListXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace platform::cf::plist {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time as one 24-bit number and cuts it into four 6-bit indexes. Bytes
// missing at the end count as zero and their places become '='. The single byte 0x4D gives the
// triple 0x4D0000, indexes 19 and 16, and so TQ==. A length of zero returns an empty string.
std::string Base64(const UInt8* bytes, CFIndex length)
{
    std::string out;
    out.reserve(size_t(length + 2) / 3 * 4);
    for (CFIndex i = 0; i < length; i += 3) {
        const uint32_t b0 = bytes[i];
        const uint32_t b1 = i + 1 < length ? bytes[i + 1] : 0;
        const uint32_t b2 = i + 2 < length ? bytes[i + 2] : 0;
        const uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
        out.push_back(kBase64[(triple >> 18) & 63]);
        out.push_back(kBase64[(triple >> 12) & 63]);
        out.push_back(i + 1 < length ? kBase64[(triple >> 6) & 63] : '=');
        out.push_back(i + 2 < length ? kBase64[triple & 63] : '=');
    }
    return out;
}

// The text escaped for element content; false for a character XML 1.0
// cannot carry at all.
[[nodiscard]] bool Escape(CFStringRef string, std::string& out)
{
    if (CFStringGetLength(string) > 0 && Utf8(string).empty())
        return false; // not representable in UTF-8 (unpaired surrogate)
    for (char c : Utf8(string)) {
        // Plain char may be signed; without the cast, the bytes of a multi-byte UTF-8 character
        // would compare below 0x20 and be refused.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break; // a literal CR would be read back as LF
        default:
            // Below 0x20 only tab and newline pass unchanged. On false, out may already hold part
            // of the text, so String drops it.
            if (u < 0x20 && c != '\t' && c != '\n')
                return false;
            out.push_back(c);
        }
    }
    return true;
}

// The casts are unchecked, so both arguments must be strings; Dictionary tests the key types
// before it sorts. Equal keys give false, as std::sort requires.
bool KeyLess(CFTypeRef a, CFTypeRef b)
{
    return CFStringCompare(static_cast<CFStringRef>(a), static_cast<CFStringRef>(b), 0) == kCFCompareLessThan;
}

class Writer {
public:
    Writer(std::string& out, std::string& why) : mOut(out), mWhy(why) {}

    // Picks the writer by runtime type and recurses through Array and Dictionary, which pass depth
    // + 1. Callers further up only hand a false on, so the reason set by the innermost failure
    // survives.
    [[nodiscard]] bool Value(CFTypeRef value, int depth)
    {
        if (!value)
            return Fail("null value");
        // The root is at depth 0, so a value at depth 256 is still written and one at 257 is
        // refused. A container that holds itself also ends here.
        if (depth > kMaxDepth)
            return Fail("nesting too deep");
        const CFTypeID type = CFGetTypeID(value);
        if (type == CFStringGetTypeID())
            return String("string", static_cast<CFStringRef>(value), depth);
        if (type == CFBooleanGetTypeID()) {
            Line(depth, CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "<true/>" : "<false/>");
            return true;
        }
        if (type == CFNumberGetTypeID())
            return Number(static_cast<CFNumberRef>(value), depth);
        if (type == CFDataGetTypeID()) {
            auto data = static_cast<CFDataRef>(value);
            Line(depth, "<data>" + Base64(CFDataGetBytePtr(data), CFDataGetLength(data)) + "</data>");
            return true;
        }
        if (type == CFArrayGetTypeID())
            return Array(static_cast<CFArrayRef>(value), depth);
        if (type == CFDictionaryGetTypeID())
            return Dictionary(static_cast<CFDictionaryRef>(value), depth);
        return Fail(std::string("not a property-list type: ") + TypeName(type));
    }

private:
    bool Fail(std::string why)
    {
        mWhy = std::move(why);
        return false;
    }

    void Line(int depth, const std::string& text)
    {
        mOut.append(size_t(depth), '\t');
        mOut += text;
        mOut.push_back('\n');
    }

    [[nodiscard]] bool String(const char* element, CFStringRef string, int depth)
    {
        std::string text;
        if (!Escape(string, text))
            return Fail("a string holds a character XML cannot carry");
        Line(depth, std::string("<") + element + ">" + text + "</" + element + ">");
        return true;
    }

    // The stored type, not the value, picks the element: a float 2.0 is written as a real with the
    // text 2 and stays distinct from the integer 2.
    [[nodiscard]] bool Number(CFNumberRef number, int depth)
    {
        char buffer[64];
        if (CFNumberIsFloatType(number)) {
            double real = 0;
            platform::log::LogIfFailed(CFNumberGetValue(number, kCFNumberFloat64Type, &real), "CFNumberGetValue");
            if (std::isnan(real))
                Line(depth, "<real>nan</real>");
            else if (std::isinf(real))
                Line(depth, real > 0 ? "<real>+infinity</real>" : "<real>-infinity</real>");
            else {
                // Without a precision, to_chars gives the shortest text that parses back to the
                // same double, whatever the locale: 0.1 stays 0.1. It writes no terminator, hence
                // the end pointer.
                auto end = std::to_chars(buffer, buffer + sizeof buffer, real).ptr;
                Line(depth, "<real>" + std::string(buffer, end) + "</real>");
            }
            return true;
        }
        int64_t integer = 0;
        platform::log::LogIfFailed(CFNumberGetValue(number, kCFNumberSInt64Type, &integer), "CFNumberGetValue");
        auto end = std::to_chars(buffer, buffer + sizeof buffer, integer).ptr;
        Line(depth, "<integer>" + std::string(buffer, end) + "</integer>");
        return true;
    }

    [[nodiscard]] bool Array(CFArrayRef array, int depth)
    {
        const CFIndex count = CFArrayGetCount(array);
        if (count == 0) {
            Line(depth, "<array/>");
            return true;
        }
        Line(depth, "<array>");
        // On failure the opening line stays in mOut without its closing one; IsValid and WriteXml
        // both discard that buffer.
        for (CFIndex i = 0; i < count; ++i)
            if (!Value(CFArrayGetValueAtIndex(array, i), depth + 1))
                return false;
        Line(depth, "</array>");
        return true;
    }

    [[nodiscard]] bool Dictionary(CFDictionaryRef dictionary, int depth)
    {
        const CFIndex count = CFDictionaryGetCount(dictionary);
        if (count == 0) {
            Line(depth, "<dict/>");
            return true;
        }
        const auto n = static_cast<size_t>(count);
        std::vector<const void*> keys(n), values(n);
        // Fills both vectors in the same order, so one index joins a key to its value and only the
        // indexes need sorting. Keys b, a give the order 1, 0.
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
        std::vector<size_t> order(keys.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
            // Checks all keys before the sort and the output, because KeyLess and String rely on
            // their being strings.
            if (!keys[i] || CFGetTypeID(keys[i]) != CFStringGetTypeID())
                return Fail("a dictionary key is not a string");
        }
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return KeyLess(keys[a], keys[b]); });
        Line(depth, "<dict>");
        for (size_t i : order) {
            if (!String("key", static_cast<CFStringRef>(keys[i]), depth + 1) || !Value(values[i], depth + 1))
                return false;
        }
        Line(depth, "</dict>");
        return true;
    }

    // Both strings belong to the caller and must outlive the Writer; mWhy is set only on failure.
    std::string& mOut;
    std::string& mWhy;
};

} // namespace

bool IsValid(CFTypeRef plist, std::string& why)
{
    // Validates by a full write into a throwaway buffer, so it accepts exactly the trees that
    // WriteXml accepts, at the cost of serialising them.
    std::string scratch;
    return Writer(scratch, why).Value(plist, 0);
}

bool WriteXml(CFTypeRef plist, std::string& out, std::string& why)
{
    // Built apart so that a failure leaves out untouched; on success the document is added after
    // whatever out already holds.
    std::string body;
    if (!Writer(body, why).Value(plist, 0))
        return false;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    out += body;
    out += "</plist>\n";
    return true;
}

} // namespace platform::cf::plist
