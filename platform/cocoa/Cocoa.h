#pragma once
// The window-system objects the applications use.
#include "platform/cocoa/NSAlert.h"
#include "platform/cocoa/NSApplication.h"
#include "platform/cocoa/NSBundle.h"
#include "platform/cocoa/NSButton.h"
#include "platform/cocoa/NSControl.h"
#include "platform/cocoa/NSLog.h"
#include "platform/cocoa/NSPanel.h"
#include "platform/cocoa/NSProgressIndicator.h"
#include "platform/cocoa/NSSavePanel.h"
