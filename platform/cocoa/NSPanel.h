#pragma once
// Windows and panels: here only the objects an interface file connects to
// its controls.
#include "platform/cocoa/NSObject.h"

class NSWindow : public NSObject {};
class NSPanel : public NSWindow {};
