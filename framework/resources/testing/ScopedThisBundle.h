#pragma once
// Test support: makes the bundle at a macOS path (below the test's root) the
// bundle that holds the code, for as long as the object lives.
#include "platform/corefoundation/CFBundle.h"

#include <string>

namespace Morvex::IO::test {

class ScopedThisBundle {
public:
    explicit ScopedThisBundle(const std::string& macPath);
    ~ScopedThisBundle();
    ScopedThisBundle(const ScopedThisBundle&) = delete;
    ScopedThisBundle& operator=(const ScopedThisBundle&) = delete;

    CFBundleRef Get() const { return mBundle; }

private:
    CFBundleRef mBundle = nullptr;
    CFBundleRef mSaved = nullptr;
};

} // namespace Morvex::IO::test
