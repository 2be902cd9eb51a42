#pragma once
// ASCII text helpers of the plug-in core: case conversion, case-insensitive
// search, prefix tests and trimming. Bytes outside A-Z/a-z are left as they are.
#include <string>

// Lower-cases A-Z in place and answers the text.
char* toLower(char* text);
// A lower-cased copy.
std::string toLower(const std::string& text);
// Upper-cases a-z in place and answers the text.
char* toUpper(char* text);

// Position of the first occurrence of `pattern` in `text`, letters compared
// without case; -1 when there is none or the pattern is empty.
int findNoCase(const char* text, const char* pattern);

// Whether `text` begins with `prefix`, letters compared with or without case
// (over the prefix's length; a null text or prefix: false).
bool beginsWith(const char* text, const char* prefix, bool anyCase);

// A copy without leading and trailing space characters.
std::string trim(const std::string& text);
