#pragma once
// What the plug-in last reported to the host of one automation slot, with
// the arrival number of the change it reported, until the host sets a
// value of its own. A host value equal to it is the host's copy of that
// report (set inside the report by a VST 2 plug-in's own call or an Audio
// Unit host, handed back by a VST 3 host in its next process call and on
// its controller, sent back through an RTAS control), however often it
// comes back, and not a change of its own; any other value is one, and
// ends the copies: the reported value set again after it is a new change.
// Read and written inside the model's gate.
#include <cstdint>

class CReportCopies {
public:
    void note(float value, uint64_t order)
    {
        mValue = value;
        mOrder = order;
        mOpen = true;
    }

    // Whether a host value is the host's copy of the last report, whose
    // change's number goes into `order`. `same(reported, value)` compares
    // two values as the slot's instance takes them (a control's round trip
    // may move the float).
    template <class Same>
    bool copy(float value, const Same& same, uint64_t& order)
    {
        if (mOpen && same(mValue, value)) {
            order = mOrder;
            return true;
        }
        mOpen = false;
        return false;
    }

private:
    float mValue = 0.0f;
    uint64_t mOrder = 0;
    bool mOpen = false;
};
