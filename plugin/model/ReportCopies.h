#pragma once
// What the plug-in last reported to the host of one automation slot, with
// the arrival number of the change it reported, and whether the host's copy
// of that report can still come (its window). A host value equal to the
// report inside the window is the host's copy of it, however often it comes,
// and not a change of its own; any other value is one, and ends the window.
//
// The window lasts only as long as the host's format can hand the report
// back: a copy that came later would be taken for the host's own value, and
// a value the host set itself while the window stayed open would be taken
// for a copy and lose to newer changes (a flat automation lane after a
// preset load, or a value the host sets again after the synthesizer's panel
// moved on). A load or a new assignment of the slot ends what came before:
// a copy that can still come after it (a VST 3 host's next process call
// hands back a report made before the load) is stale and changes nothing.
// Each slot has a window of its own: a change through another slot on the
// same value (a soft knob and its destination, a meta parameter and its
// clients) leaves it open, since this slot's copy can still come within it
// and is then this report's change, older than the change through the
// other slot. Read and written inside the model's gate.
#include <cstdint>

class CReportCopies {
public:
    // How long a host's copy of a report can come.
    enum class Window {
        // Inside the report: a VST 2 plug-in's own setParameterAutomated
        // (every format's wrapper hosts the VST 2 plug-in object) and an
        // Audio Unit host, which sets the value at once.
        kInsideReport,
        // Until the end of the host's first process call that begins after
        // the report (a VST 3 host hands every report back in it, and sets
        // it on the controller before it).
        kNextProcessCall,
        // Through the control the report set (RTAS): the control sends it
        // back whenever the host changes controls, until the host sets it
        // to another value itself.
        kThroughControl,
    };
    enum class Copy { kNone, kOfTheReport, kStale };

    // The host's process calls as the host tells them: one step when a call
    // begins, one when it ends (odd while a call is in progress). A value
    // carries the count at which the host set it.
    static bool insideNextProcessCall(uint32_t reportedAt, uint32_t setAt)
    {
        // A report made during a call goes with the call after it.
        const uint32_t ends = reportedAt + ((reportedAt & 1u) != 0 ? 3u : 2u);
        return static_cast<int32_t>(setAt - ends) < 0;
    }

    // A report of `value`, the change `order`'s, told to the host now (the
    // host's process-call count `calls`).
    void note(float value, uint64_t order, uint32_t calls)
    {
        mValue = value;
        mOrder = order;
        mCalls = calls;
        mOpen = true;
        mStands = true;
        mStale = false;
    }

    // The report's telling returned: a copy that comes inside it has come.
    void told(Window window)
    {
        if (window == Window::kInsideReport)
            mOpen = false;
    }

    // The report of `value` is told to the host again now (its telling was
    // held back while a call of the host's was in progress): its window
    // opens again, as long as the report still stands (false: it does not).
    bool tellAgain(float value, uint32_t calls)
    {
        if (!mStands || value != mValue)
            return false;
        mOpen = true;
        mCalls = calls;
        return true;
    }

    // A load or a new assignment of the slot.
    void end(Window window)
    {
        mStands = false;
        if (window == Window::kNextProcessCall && mOpen)
            mStale = true;
        else
            mOpen = false;
    }

    // Whether a host value set at process-call count `setAt` is the host's
    // copy of the report (its change's number into `order`), a stale one, or
    // the host's own. `same(reported, value)` compares two values as the
    // slot's instance takes them (a control's round trip may move the
    // float).
    template <class Same>
    Copy judge(float value, uint32_t setAt, Window window, const Same& same, uint64_t& order)
    {
        if (!mOpen)
            return Copy::kNone;
        if ((window == Window::kNextProcessCall && !insideNextProcessCall(mCalls, setAt)) || !same(mValue, value)) {
            mOpen = false;
            mStands = false;
            return Copy::kNone;
        }
        if (mStale)
            return Copy::kStale;
        order = mOrder;
        return Copy::kOfTheReport;
    }

    // Every window closed (the host's format changed).
    void close()
    {
        mOpen = false;
        mStands = false;
    }

private:
    float mValue = 0.0f;
    uint64_t mOrder = 0;
    uint32_t mCalls = 0;
    bool mOpen = false;   // a copy can come now
    bool mStands = false; // no load, assignment or value of the host's own since
    bool mStale = false;  // a load or assignment came since: a copy changes nothing
};
