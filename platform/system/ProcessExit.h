#pragma once
// The end of the process on the program's own decision: std::exit, unless a
// test took the exit over, in which case the status goes to the test's hook
// and the call returns (callers return right after it).
#include <functional>

namespace platform::process {

void Exit(int status);
// Null restores std::exit.
void SetExitHook(std::function<void(int status)> hook);

} // namespace platform::process
