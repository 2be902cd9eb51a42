#pragma once
// What each help-menu code opens: a document below the documentation folder
// (its placeholder still in the text), a web page, or nothing.
#include <string>

namespace HelpTargets {
constexpr int kSystemProfile = 31;
// Empty for codes that open nothing (separators, unknown codes).
std::string target(int code);
} // namespace HelpTargets
