/*
 * Tallies, for each part, the signals from source parameters: a non-zero list index adds one, zero
 * takes one away. The first count switches this parameter's part 0 to 1, and it returns to 0 once
 * no part's count is above zero.
 */
#include "plugin/model/SectionCounterParameter.h"

#include "plugin/util/DebugLog.h"

void CSectionCounterParameter::addSource(CParameter* source)
{
    if (source)
        source->addListener(this);
}

void CSectionCounterParameter::CatchSignal(CNotificationCaster* sender, int part)
{
    auto* source = dynamic_cast<CParameter*>(sender);
    if (!source || part < 0 || part >= kParts)
        return;
    int& count = mCounts[static_cast<size_t>(part)];
    if (source->getListIndex(part) != 0) {
        ++count;
        debug("Section++");
        if (mActive == 0) {
            debug("Section YES");
            mActive = 1;
            setListIndex(0, 1, true);
        }
        return;
    }
    if (--count > 0)
        return;
    if (mActive == 1) {
        for (int other : mCounts) {
            if (other > 0) {
                count = 0;
                return;
            }
        }
        debug("Section NO");
        setListIndex(0, 0, true);
        mActive = 0;
    }
    // An unlock signal at count 0 gives -1; resetting it lets the next lock count from 0 to 1.
    count = 0;
}
