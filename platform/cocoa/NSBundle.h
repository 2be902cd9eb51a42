#pragma once
// The application's bundle, over the Core Foundation main bundle.
#include "platform/cocoa/NSObject.h"

#include <string>

class NSBundle : public NSObject {
public:
    static NSBundle* mainBundle();
    // The bundle's folder as a macOS path.
    std::string bundlePath() const;
};
