/*
 * Resource file calls that keep no state: each returns 0 or does nothing.
 */
#include "platform/carbon/Resources.h"

extern "C" {

ResFileRefNum CurResFile(void)
{
    return 0;
}

void UseResFile(ResFileRefNum) {}

ResFileRefNum CFBundleOpenBundleResourceMap(CFBundleRef)
{
    return 0;
}

void CFBundleCloseBundleResourceMap(CFBundleRef, ResFileRefNum) {}

} // extern "C"
