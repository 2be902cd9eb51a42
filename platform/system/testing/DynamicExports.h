#pragma once
// Test support: the names a shared object or program publishes to the
// dynamic linker (its defined dynamic symbols, as `nm -D --defined-only`
// lists them), for the checks that a deliverable hides all but its entries.
#include <set>
#include <string>

namespace platform::test {

// The defined dynamic symbols of `binary` (a host path), mangled; with
// `demangled`, as C++ declarations. Empty when the file cannot be read.
std::set<std::string> DynamicExports(const std::string& binary, bool demangled = false);

} // namespace platform::test
