#pragma once
// Core Foundation strings: immutable UTF-16 texts made from C strings in a
// few encodings, compared and converted back.
#include "platform/corefoundation/CFBase.h"

#include <cstdarg>

extern "C" {

typedef UInt32 CFStringEncoding;
enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingWindowsLatin1 = 0x0500,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};

typedef CFOptionFlags CFStringCompareFlags;
enum : CFStringCompareFlags {
    kCFCompareCaseInsensitive = 1,
};

typedef const struct __CFDictionary* CFDictionaryRef;

CFTypeID CFStringGetTypeID(void);

// Null when the bytes are not valid in the encoding.
[[nodiscard]] CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* cString, CFStringEncoding encoding);
[[nodiscard]] CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
[[nodiscard]] CFStringRef CFStringCreateWithCharacters(CFAllocatorRef allocator, const UniChar* characters, CFIndex length);
[[nodiscard]] CFStringRef CFStringCreateCopy(CFAllocatorRef allocator, CFStringRef string);
// Writes the string's description to the console log channel, as CFShow.
void CFShowStr(CFStringRef string);
// printf formats plus %@ for the description of a Core Foundation object.
[[nodiscard]] CFStringRef CFStringCreateWithFormat(CFAllocatorRef allocator, CFDictionaryRef formatOptions, CFStringRef format, ...);
[[nodiscard]] CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef allocator, CFDictionaryRef formatOptions,
                                                 CFStringRef format, va_list arguments);

CFIndex CFStringGetLength(CFStringRef string);
UniChar CFStringGetCharacterAtIndex(CFStringRef string, CFIndex index);
void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer);
// Writes the text and a terminator; false when it does not fit or a
// character has no form in the encoding.
[[nodiscard]] Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// This stand-in keeps no C form: always null (callers fall back to
// CFStringGetCString, as they must on the platform too).
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options);
// The leading decimal integer of the text; 0 when there is none.
SInt32 CFStringGetIntValue(CFStringRef string);

// Constant strings for CFSTR: one immortal object per distinct text.
CFStringRef __CFStringMakeConstantString(const char* cString);
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")

} // extern "C"
