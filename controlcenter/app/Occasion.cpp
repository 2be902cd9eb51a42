#include "controlcenter/app/Occasion.h"

#include "plugin/util/DebugLog.h"

bool Occasion::StillAsked(const Mark& asked, const char* question) const
{
    if (asked.device == mDevice && asked.page == mPage)
        return true;
    debug("%s answered after %s changed: nothing done\n", question,
          asked.device != mDevice ? "the synthesizer in use" : "the page");
    return false;
}
