#pragma once
// The protocol of an Audio Unit's Cocoa view factory: a host loads the
// factory class the unit names and asks it for a view.
#include "platform/cocoa/NSControl.h"
#include "platform/cocoa/NSGeometry.h"

#include <string>

typedef struct ComponentInstanceRecord* AudioUnit;

// The protocol's name for NSObject::conformsToProtocol.
constexpr const char kAUCocoaUIBaseProtocol[] = "AUCocoaUIBase";

class AUCocoaUIBase {
public:
    virtual ~AUCocoaUIBase() = default;
    virtual unsigned interfaceVersion() = 0;
    // A new autoreleased view for the unit, or null.
    virtual NSView* uiViewForAudioUnit(AudioUnit unit, NSSize preferredSize) = 0;
    virtual std::string description() = 0;
};
