#pragma once
// Character classes and case-insensitive comparisons used by the strings and
// the XML reader. Characters are taken as signed 8-bit values.
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

bool cfIsDigit(char c);   // '0'..'9' and the zero character
bool cfIsSpace(char c);   // 9..13, 32, 0x81..0x85, 0x87..0x90, 0x93..0xA0
bool cfIsAlpha(char c);   // ASCII letters
bool cfIsCSymbol(char c); // ASCII letters and '_' (no digits)
char cfToLower(char c);   // ASCII upper case to lower case

// Compares n characters ignoring ASCII case; 0 when equal. Does not stop at a
// terminator: n must not exceed the shorter text's length plus one.
int cfStrnicmp(const char* a, const char* b, unsigned long n);
// 0 only when both texts agree ignoring ASCII case.
int cfStricmp(const char* a, const char* b);

// Portable case-insensitive comparisons through toupper: -1, 0 or 1; a null
// a gives -1, then a null b gives 1.
int qvStricmp(const char* a, const char* b);
int qvStrnicmp(const char* a, const char* b, unsigned long n);
// Letter, digit or '_'.
bool qvIscsym(int c);

TALVO_DRIVER_END
