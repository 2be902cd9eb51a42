#pragma once
// The basic scalar types of the platform's C interfaces, shared by every
// stand-in (Core Foundation, Carbon, IOKit, ...).
#include <cstdint>

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef int32_t OSStatus;
typedef int16_t OSErr;
typedef uint32_t OSType;
typedef uint32_t FourCharCode;
typedef uint16_t UniChar;
typedef uint32_t OptionBits;
typedef uint32_t ItemCount;
typedef uint32_t ByteCount;
typedef long Size;

enum { noErr = 0 };
enum { paramErr = -50, memFullErr = -108 };
