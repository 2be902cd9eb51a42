/*
 * Keeps each slot's last report in the slot itself and its earlier ones in a fixed pool that the
 * slots share. A pool entry in use is linked into two lists at once, its slot's chain and the
 * pool-wide order of keeping, while a free one is in the free list. Slot numbers must lie from 0
 * to one below the count given to the constructor.
 */
#include "plugin/model/ReportCopies.h"

CReportCopies::CReportCopies(int slots)
    : mSlotCount(slots > 0 ? slots : 0), mSlots(new Slot[size_t(mSlotCount)]), mEarlier(new Earlier[kEarlierReports])
{
    close();
}

void CReportCopies::told(int slot, Window window, uint64_t moment)
{
    Slot& s = mSlots[slot];
    s.telling = false;
    s.last.moment = moment;
    // The slot still stands, so tellAgain can open it again.
    if (window == Window::kInsideReport)
        s.open = false;
}

bool CReportCopies::tellAgain(int slot, float value, uint64_t moment)
{
    Slot& s = mSlots[slot];
    // The float must match exactly here, unlike in judge, which compares through the caller's
    // function.
    if (!s.stands || value != s.last.value)
        return false;
    s.open = true;
    s.telling = true;
    s.last.moment = moment;
    return true;
}

void CReportCopies::end(int slot, Window window)
{
    Slot& s = mSlots[slot];
    s.stands = false;
    // An earlier report's copy changes nothing anyway.
    if (window == Window::kNextProcessCall && s.open)
        s.last.stale = true;
    else
        closeSlot(slot);
}

void CReportCopies::close()
{
    for (int slot = 0; slot < mSlotCount; ++slot)
        mSlots[slot] = Slot {};
    for (int n = 0; n < kEarlierReports; ++n) {
        mEarlier[n] = Earlier {};
        // Chains the free list 0, 1, 2 and so on, with -1 after the last entry.
        mEarlier[n].keptAfter = n + 1 < kEarlierReports ? n + 1 : -1;
    }
    mFree = 0;
    mOldest = mNewest = -1;
}

void CReportCopies::keepEarlier(int slot, uint64_t now)
{
    // The pool full: its oldest goes. While its copy can still come, its
    // slot knows that one of its reports is forgotten (it is the oldest
    // of its slot too: both orders are the order of keeping).
    if (mFree < 0) {
        const Earlier& oldest = mEarlier[mOldest];
        if (insideWindow(oldest.report.moment, now)) {
            Slot& owner = mSlots[oldest.slot];
            // The latest moment wins, so the slot stays wary until the last forgotten copy's
            // window is over.
            if (!owner.forgotten || owner.forgottenAt < oldest.report.moment)
                owner.forgottenAt = oldest.report.moment;
            owner.forgotten = true;
        }
        // Puts the entry at the head of the free list, so mFree is valid below. It may also change
        // this slot's chain, which is therefore read only afterwards.
        release(mOldest);
    }
    const int n = mFree;
    Earlier& e = mEarlier[n];
    // Read before keptAfter is reused as the link in the order of keeping.
    mFree = e.keptAfter;
    Slot& s = mSlots[slot];
    e.report = s.last;
    e.slot = slot;
    e.older = s.earlier;
    e.newer = -1;
    if (s.earlier >= 0)
        mEarlier[s.earlier].newer = n;
    s.earlier = n;
    e.keptBefore = mNewest;
    e.keptAfter = -1;
    if (mNewest >= 0)
        mEarlier[mNewest].keptAfter = n;
    else
        mOldest = n;
    mNewest = n;
}

void CReportCopies::release(int n)
{
    Earlier& e = mEarlier[n];
    if (e.newer >= 0)
        mEarlier[e.newer].older = e.older;
    else
        mSlots[e.slot].earlier = e.older;
    if (e.older >= 0)
        mEarlier[e.older].newer = e.newer;
    if (e.keptBefore >= 0)
        mEarlier[e.keptBefore].keptAfter = e.keptAfter;
    else
        mOldest = e.keptAfter;
    if (e.keptAfter >= 0)
        mEarlier[e.keptAfter].keptBefore = e.keptBefore;
    else
        mNewest = e.keptBefore;
    // Cleared only once both lists are relinked, since the links are read from the entry itself.
    e = Earlier {};
    e.keptAfter = mFree;
    mFree = n;
}

void CReportCopies::dropEarlier(int slot)
{
    Slot& s = mSlots[slot];
    // Each release moves the chain's head to the next older entry, which ends the loop at -1.
    while (s.earlier >= 0)
        release(s.earlier);
    s.forgotten = false;
}

void CReportCopies::closeSlot(int slot)
{
    Slot& s = mSlots[slot];
    s.open = false;
    s.stands = false;
    dropEarlier(slot);
}
