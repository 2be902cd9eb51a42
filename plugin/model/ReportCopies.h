#pragma once
// What the plug-in reported to the host of one automation slot, as far as
// the host may still hand it back: the last few reports since the host last
// set a value of its own, each with the arrival number of the change it
// reported. A host value equal to one of them is the host's copy of that
// report (set inside the report by a VST 2 plug-in's own call or an Audio
// Unit host, handed back by a VST 3 host in its next process call or on its
// controller, sent back through an RTAS control), not a change of its own;
// any other value is, and forgets them all. Read and written inside the
// model's gate.
#include <cstdint>

class CReportCopies {
public:
    static constexpr int kKept = 4;
    enum class Copy {
        kNone,   // a value of the host's own
        kNewest, // the last report
        kStale,  // an earlier report, which a newer one outdated
    };

    void note(float value, uint64_t order)
    {
        mNewest = (mNewest + 1) % kKept;
        mReports[mNewest] = Report {value, order};
        if (mCount < kKept)
            ++mCount;
    }

    // What a host value is; for a copy, the report's number in `order`.
    // `same(reported, value)` compares two values as the slot's instance
    // takes them.
    template <class Same>
    Copy judge(float value, const Same& same, uint64_t& order)
    {
        for (int n = 0; n < mCount; ++n) {
            const Report& report = mReports[(mNewest - n + kKept) % kKept];
            if (same(report.value, value)) {
                order = report.order;
                return n == 0 ? Copy::kNewest : Copy::kStale;
            }
        }
        mCount = 0;
        return Copy::kNone;
    }

private:
    struct Report {
        float value = 0.0f;
        uint64_t order = 0;
    };
    Report mReports[kKept];
    int mNewest = 0;
    int mCount = 0;
};
