#include "plugin/model/ReportCopies.h"

CReportCopies::CReportCopies(int slots)
    : mSlotCount(slots > 0 ? slots : 0), mSlots(new Slot[size_t(mSlotCount)]), mEarlier(new Earlier[kEarlierReports])
{
}

void CReportCopies::note(int slot, float value, uint64_t order, uint32_t moment, Window window)
{
    Slot& s = mSlots[slot];
    // A VST 3 host may still hand back the report before this one.
    if (window == Window::kNextProcessCall && s.open && insideNextProcessCall(s.last.moment, moment))
        keepEarlier(slot, moment);
    else
        dropEarlier(slot);
    s.last = Report {order, value, moment, false};
    s.open = true;
    s.stands = true;
    s.telling = true;
}

void CReportCopies::told(int slot, Window window)
{
    Slot& s = mSlots[slot];
    s.telling = false;
    if (window == Window::kInsideReport)
        s.open = false;
}

bool CReportCopies::tellAgain(int slot, float value, uint32_t moment)
{
    Slot& s = mSlots[slot];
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
    for (int n = 0; n < kEarlierReports; ++n)
        mEarlier[n].slot = -1;
}

void CReportCopies::keepEarlier(int slot, uint32_t now)
{
    Slot& s = mSlots[slot];
    const uint64_t serial = mWritten++;
    Earlier& e = mEarlier[serial % kEarlierReports];
    // The pool's oldest goes: while its copy can still come, its slot
    // knows that one of its reports is forgotten.
    if (e.slot >= 0 && insideNextProcessCall(e.report.moment, now)) {
        Slot& owner = mSlots[e.slot];
        owner.forgotten = true;
        owner.forgottenAt = e.report.moment;
    }
    e.report = s.last;
    e.slot = slot;
    e.serial = serial;
    e.older = s.earlier;
    s.earlier = serial + 1;
}

void CReportCopies::dropEarlier(int slot)
{
    Slot& s = mSlots[slot];
    for (uint64_t link = s.earlier; const Earlier* e = earlier(slot, link);) {
        link = e->older;
        mEarlier[(e->serial) % kEarlierReports].slot = -1;
    }
    s.earlier = 0;
    s.forgotten = false;
}

void CReportCopies::closeSlot(int slot)
{
    Slot& s = mSlots[slot];
    s.open = false;
    s.stands = false;
    dropEarlier(slot);
}
