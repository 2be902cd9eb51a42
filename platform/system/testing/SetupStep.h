#pragma once
// A step of a test's setup outside a test body (a stand-in's object made, a
// property set, a fixture's file written, a simulated device's answer) that
// the test's own checks rely on. A step that did not work stops the test
// program and names the step, instead of letting a later check fail for a
// reason it does not name. Test bodies assert on their steps themselves.
#include <cstdio>
#include <cstdlib>

namespace platform::test {

inline void RequireStep(bool worked, const char* step)
{
    if (!worked) {
        std::fprintf(stderr, "A test's setup step did not work: %s\n", step);
        std::abort();
    }
}

} // namespace platform::test
