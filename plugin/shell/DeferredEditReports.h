#pragma once
// The user's edits the plug-in reports to the host (begin edit, a value,
// end edit) while one of the host's calls is in progress: a key or the
// wheel the host passes to the editor moves a control inside the host's
// call. They are kept in the order made and reported from the next idle
// step, after the call has returned; while any wait, a later report waits
// behind them so the host hears each gesture in order. Reports come from
// the main thread's editor and idle step (the audio thread's entries defer
// every cast), so a plain mutex guards them.
#include <cstdint>
#include <mutex>
#include <vector>

class DeferredEditReports {
public:
    enum class Kind : uint8_t { Begin, Value, End };
    struct Report {
        Kind kind;
        int32_t index;
        float value;
    };

    // Keeps the report when the host's call is in progress or others wait
    // (true: the caller leaves it); false: the caller reports it now.
    bool keep(bool insideHostCall, Report report)
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (!insideHostCall && mReports.empty())
            return false;
        mReports.push_back(report);
        return true;
    }

    // The reports kept so far, in order, cleared; for the idle step.
    std::vector<Report> take()
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        std::vector<Report> reports;
        reports.swap(mReports);
        return reports;
    }

private:
    std::mutex mMutex;
    std::vector<Report> mReports;
};
