#pragma once
// Splitting an engine path ("Domain/Set/Name") at its first '/'.
#include <cstddef>

namespace Morvex::LogicEngine {

// Copies the part before the first '/' into head (a buffer of size bytes) and
// returns the rest after it. Null, with head emptied, when path is null, has
// no '/', or its first part does not fit head (it is never cut: a cut name
// could find another object).
const char* SplitPath(const char* path, char* head, std::size_t size);

} // namespace Morvex::LogicEngine
