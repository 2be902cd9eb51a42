#pragma once
// The Resource Manager's resource maps. Nothing here reads resource forks:
// code finds its resources in its bundle's Contents/Resources, so opening a
// bundle's map and switching the current file do nothing and succeed.
#include "platform/corefoundation/CFBundle.h"
#include "platform/system/MacTypes.h"

typedef SInt16 ResFileRefNum;

extern "C" {
// The current resource file (always 0 here).
ResFileRefNum CurResFile(void);
void UseResFile(ResFileRefNum file);
ResFileRefNum CFBundleOpenBundleResourceMap(CFBundleRef bundle);
void CFBundleCloseBundleResourceMap(CFBundleRef bundle, ResFileRefNum file);
}
