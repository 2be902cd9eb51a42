#pragma once
// The application's diagnostic log: the maker's debug channel at debug
// priority, silent unless the log sink shows it; tests capture it.
namespace Morvex {

void AppLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Morvex
