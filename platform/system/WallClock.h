#pragma once
// Wall-clock time and the local time zone. Real by default; a test sets the
// date (it then moves with the host clock, virtual in tests) and the
// system's time zone, so dates in file names and records are deterministic.
#include <cstdint>
#include <ctime>
#include <string>

namespace platform::wallclock {

// Seconds since 1970 (the C library's time()).
std::time_t Now();
// Resets the process's zone to the system's own (the C library's tzsetwall).
void ResetToSystemZone();
// Local time of t in the process's current zone.
std::tm Local(std::time_t t);

// Test control: from now on Now() is `epochSeconds` plus the host time
// passed since this call, and the system's zone is `zone` (a TZ text such as
// "UTC0" or "CET-1CEST"). Undone by the destructor.
class ScopedDate {
public:
    ScopedDate(std::time_t epochSeconds, const char* zone);
    ~ScopedDate();
    ScopedDate(const ScopedDate&) = delete;
    ScopedDate& operator=(const ScopedDate&) = delete;

private:
    std::string mOldTZ;
    bool mHadTZ;
};

} // namespace platform::wallclock
