#pragma once
// Numbers to text and back. The formatting functions fill one process-wide
// result buffer and answer it: each call overwrites the previous result, so
// use or copy it before the next call; not for concurrent use.

const char* longToString(long value);     // "%li"
const char* intToString(int value);       // "%i"
const char* floatToString(float value);   // "%f"
const char* floatToString(double value);  // "%f"

// The number at the start of the text, after white space; 0 when the text
// does not begin with one. Values beyond the type's range are limited to it.
long stringToLong(const char* text);
int stringToInt(const char* text);
float stringToFloat(const char* text);
