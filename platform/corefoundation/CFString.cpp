/*
 * Implements string objects that hold UTF-16 units and are not changed once made. Creators decode
 * bytes into units through Decode, and readers encode them back through Encode, so an encoding
 * matters only on the way in and out. Readers reach the units through AsString and Units, which
 * turn a null cast result into an empty text. Formatting goes from the format string to UTF-8,
 * through Format one directive at a time, and back into a new string. Constant strings share one
 * mutex-guarded table that keeps its entries for the life of the process.
 */
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/StringEncoding.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

using platform::cf::Object;

struct __CFString final : Object {
    explicit __CFString(std::u16string text);
    std::u16string units;

    // Compares unit by unit with no Unicode normalisation, so a precomposed é and an e with a
    // combining accent differ. The cast is unchecked: the other object must already be known to be
    // a string.
    bool Equal(const Object& other) const override { return units == static_cast<const __CFString&>(other).units; }
    // Hashes the same units that Equal compares, which keeps equal strings on equal hashes.
    CFHashCode Hash() const override { return platform::cf::HashBytes(units.data(), units.size() * sizeof(char16_t)); }
    std::string Describe() const override { return platform::cf::Encode(units, kCFStringEncodingUTF8).value_or(""); }
};

namespace {
CFTypeID StringType()
{
    // Registered on first use, so strings made during static initialisation elsewhere do not
    // depend on initialisation order. The language makes this first call thread-safe.
    static const CFTypeID type = platform::cf::RegisterType("CFString");
    return type;
}

const __CFString* AsString(CFStringRef s) { return platform::cf::Cast<const __CFString>(s, StringType()); }

// The view points into the string object and holds no reference, so it must not outlive the
// string. A null cast result gives an empty view, which is why length, comparison and character
// access need no check of their own.
std::u16string_view Units(CFStringRef s)
{
    const auto* str = AsString(s);
    return str ? std::u16string_view(str->units) : std::u16string_view();
}
} // namespace

// Defined outside the struct because StringType() is declared after it.
__CFString::__CFString(std::u16string text) : Object(StringType()), units(std::move(text)) {}

namespace platform::cf {

std::string Utf8(CFStringRef string) { return Encode(Units(string), kCFStringEncodingUTF8).value_or(""); }

// The caller owns the new string. Text that fails to decode as UTF-8 gives null, not an empty
// string, so callers can tell the two apart.
CFStringRef CreateString(std::string_view utf8)
{
    auto units = Decode(utf8, kCFStringEncodingUTF8);
    return units ? new __CFString(std::move(*units)) : nullptr;
}

} // namespace platform::cf

namespace {

// printf formatting with %@ taking a Core Foundation object.
std::string Format(const std::string& format, va_list args)
{
    // Splits the format into single directives and hands each to snprintf with one argument. The
    // arguments are read strictly in order, so a directive that reads the wrong type also upsets
    // those after it.
    std::string out;
    for (size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            out.push_back(format[i++]);
            continue;
        }
        // Remembers where the directive began, so that an unfinished or unknown one can be copied
        // to the output as written.
        size_t start = i++;
        std::string directive = "%";
        while (i < format.size() && std::string_view("-+ #0'").find(format[i]) != std::string_view::npos)
            directive.push_back(format[i++]);
        // Serves both width and precision. A star takes an int from the arguments and is replaced
        // by its digits: "%*d" with 6 and 42 builds "%6d" and prints 42 padded to six columns.
        auto readNumber = [&] {
            if (i < format.size() && format[i] == '*') {
                directive += std::to_string(va_arg(args, int));
                ++i;
                return;
            }
            while (i < format.size() && format[i] >= '0' && format[i] <= '9')
                directive.push_back(format[i++]);
        };
        readNumber();
        if (i < format.size() && format[i] == '.') {
            directive.push_back(format[i++]);
            readNumber();
        }
        // The length modifier is kept apart from the directive because it chooses the va_arg type
        // below and may need rewriting before snprintf sees it.
        std::string length;
        while (i < format.size() && std::string_view("hlqLjzt").find(format[i]) != std::string_view::npos)
            length.push_back(format[i++]);
        // The format ended inside a directive. "100%" therefore yields "100%" rather than losing
        // its last character.
        if (i >= format.size()) {
            out.append(format, start, std::string::npos);
            break;
        }
        char conv = format[i++];
        char buffer[512];
        int n = 0;
        // The BSD "q" modifier is spelled "ll" for snprintf, so "%5qd" becomes "%5lld". The other
        // modifiers pass through unchanged.
        auto integerDirective = [&] { return directive + (length == "q" ? "ll" : length) + conv; };
        switch (conv) {
        case '%':
            out.push_back('%');
            continue;
        case '@':
            // The description is appended whole, without the 512-byte buffer; flags, width and
            // precision have no effect on it. The continue here and in the cases like it moves on
            // to the next format character, skipping the append after the switch.
            out += platform::cf::Describe(va_arg(args, CFTypeRef));
            continue;
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'c':
            if (length == "l")
                n = std::snprintf(buffer, sizeof buffer, integerDirective().c_str(), va_arg(args, long));
            else if (length == "ll" || length == "q" || length == "j")
                n = std::snprintf(buffer, sizeof buffer, integerDirective().c_str(), va_arg(args, long long));
            else if (length == "z" || length == "t")
                n = std::snprintf(buffer, sizeof buffer, integerDirective().c_str(), va_arg(args, size_t));
            else
                n = std::snprintf(buffer, sizeof buffer, integerDirective().c_str(), va_arg(args, int));
            break;
        case 's': {
            const char* text = va_arg(args, const char*);
            n = std::snprintf(buffer, sizeof buffer, (directive + 's').c_str(), text ? text : "(null)");
            break;
        }
        case 'p':
            n = std::snprintf(buffer, sizeof buffer, (directive + 'p').c_str(), va_arg(args, void*));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L")
                n = std::snprintf(buffer, sizeof buffer, (directive + 'L' + conv).c_str(), va_arg(args, long double));
            else
                n = std::snprintf(buffer, sizeof buffer, (directive + conv).c_str(), va_arg(args, double));
            break;
        default:
            out.append(format, start, i - start);
            continue;
        }
        // snprintf returns the length it wanted, not what it wrote, so the count is capped at the
        // 511 characters the buffer can hold. A 600-character %s adds its first 511. A negative
        // result, an error, adds nothing.
        if (n > 0)
            out.append(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
    }
    return out;
}

} // namespace

extern "C" {

CFTypeID CFStringGetTypeID(void) { return StringType(); }

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex length, CFStringEncoding encoding,
                                    Boolean)
{
    // Null bytes are accepted with a length of 0 and make an empty string.
    if ((!bytes && length) || length < 0)
        return nullptr;
    auto units = platform::cf::Decode(std::string_view(reinterpret_cast<const char*>(bytes), size_t(length)), encoding);
    return units ? new __CFString(std::move(*units)) : nullptr;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* cString, CFStringEncoding encoding)
{
    if (!cString)
        return nullptr;
    return CFStringCreateWithBytes(allocator, reinterpret_cast<const UInt8*>(cString),
                                   CFIndex(std::char_traits<char>::length(cString)), encoding, false);
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* characters, CFIndex length)
{
    if ((!characters && length) || length < 0)
        return nullptr;
    // The units are copied as given, with no check that surrogates come in pairs.
    return new __CFString(std::u16string(reinterpret_cast<const char16_t*>(characters), size_t(length)));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef string)
{
    // Builds a separate object instead of retaining the original, so the copy has its own
    // reference count and a different address.
    return AsString(string) ? new __CFString(std::u16string(Units(string))) : nullptr;
}

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef, CFStringRef format,
                                                 va_list arguments)
{
    if (!AsString(format))
        return nullptr;
    // Format consumes the copy, which leaves the caller's list where it was. Each va_copy needs
    // its va_end.
    va_list copy;
    va_copy(copy, arguments);
    std::string text = Format(platform::cf::Utf8(format), copy);
    va_end(copy);
    // The result can be null if the formatted bytes are not valid UTF-8, for instance when %s was
    // given text in another encoding.
    return platform::cf::CreateString(text);
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef allocator, CFDictionaryRef options, CFStringRef format, ...)
{
    va_list args;
    va_start(args, format);
    CFStringRef result = CFStringCreateWithFormatAndArguments(allocator, options, format, args);
    va_end(args);
    return result;
}

CFIndex CFStringGetLength(CFStringRef string) { return CFIndex(Units(string).size()); }

UniChar CFStringGetCharacterAtIndex(CFStringRef string, CFIndex index)
{
    auto units = Units(string);
    // An index outside the text returns 0, which a caller cannot tell from a real U+0000 in the
    // string.
    return index >= 0 && size_t(index) < units.size() ? units[size_t(index)] : 0;
}

void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer)
{
    auto units = Units(string);
    // A range that does not fit copies nothing and leaves the buffer as it was, with no sign to
    // the caller. No terminator is written on success either.
    if (!buffer || range.location < 0 || range.length < 0 || size_t(range.location + range.length) > units.size())
        return;
    std::copy_n(units.data() + range.location, range.length, reinterpret_cast<char16_t*>(buffer));
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    if (!AsString(string) || !buffer || bufferSize <= 0)
        return false;
    auto bytes = platform::cf::Encode(Units(string), encoding);
    // The size must be strictly below the buffer's, to leave room for the terminator: "abc" needs
    // 4 bytes. On this failure the buffer becomes an empty C string; after the argument check
    // above it is left untouched.
    if (!bytes || CFIndex(bytes->size()) >= bufferSize) {
        buffer[0] = '\0';
        return false;
    }
    std::copy(bytes->begin(), bytes->end(), buffer);
    buffer[bytes->size()] = '\0';
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef, CFStringEncoding) { return nullptr; }

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
{
    // The length counts UTF-16 units and the result leaves out the terminator. In UTF-8 one unit
    // takes at most 3 bytes; a surrogate pair takes 4 bytes for 2 units, within the 6 allowed.
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return length * 3;
    case kCFStringEncodingUTF16:
        return length * 2;
    default:
        return length;
    }
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options)
{
    auto x = Units(a);
    auto y = Units(b);
    // Folds ASCII and Latin-1 capitals, whose small forms lie 32 higher: 0xC9 (É) becomes 0xE9
    // (é). 0xD7 is the multiplication sign and has no small form. Other letters, Greek or Cyrillic
    // say, still compare by case.
    auto fold = [&](char16_t c) -> char16_t {
        if (!(options & kCFCompareCaseInsensitive))
            return c;
        if (c >= u'A' && c <= u'Z')
            return c + 32;
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            return c + 32;
        return c;
    };
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t cx = fold(x[i]);
        char16_t cy = fold(y[i]);
        if (cx != cy)
            return cx < cy ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    // The common part is equal, so the shorter text sorts first: "ab" comes before "abc".
    if (x.size() == y.size())
        return kCFCompareEqualTo;
    return x.size() < y.size() ? kCFCompareLessThan : kCFCompareGreaterThan;
}

SInt32 CFStringGetIntValue(CFStringRef string)
{
    std::string text = platform::cf::Utf8(string);
    // strtol skips leading white space and stops at the first character that is no digit, so " 42
    // dB" gives 42.
    return SInt32(std::strtol(text.c_str(), nullptr, 10));
}

CFStringRef __CFStringMakeConstantString(const char* cString)
{
    static std::mutex mutex;
    // Never destroyed: the constants outlive every static destructor.
    static auto& constants = *new std::map<std::string, CFStringRef, std::less<>>();
    // Held from lookup to insertion, so two threads asking for the same new text get one object.
    std::lock_guard lock(mutex);
    auto it = constants.find(std::string_view(cString));
    if (it != constants.end())
        return it->second;
    CFStringRef made = CFStringCreateWithCString(nullptr, cString, kCFStringEncodingUTF8);
    // Literals whose bytes are not valid UTF-8 are read as Mac Roman instead. The table is keyed
    // by the raw bytes, before any decoding.
    if (!made)
        made = CFStringCreateWithCString(nullptr, cString, kCFStringEncodingMacRoman);
    const_cast<__CFString*>(made)->MakeImmortal();
    constants.emplace(cString, made);
    return made;
}

void CFShowStr(CFStringRef string)
{
    CFShow(string);
}

} // extern "C"
