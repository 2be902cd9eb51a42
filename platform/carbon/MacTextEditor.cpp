/*
 * Accepts any arguments, reads none and reports success at once.
 */
#include "platform/carbon/MacTextEditor.h"

OSStatus TXNInitTextension(const TXNMacOSPreferredFontDescription*, ItemCount, TXNInitOptions)
{
    return noErr;
}
