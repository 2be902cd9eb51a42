/*
 * Tests the device first: DeviceChanged raises both numbers, so a page test first would report
 * only "the page".
 */
#include "controlcenter/app/Occasion.h"

const char* Occasion::Changed(const Mark& asked) const
{
    if (asked.device != mDevice)
        return "the synthesizer in use";
    return asked.page != mPage ? "the page" : nullptr;
}
