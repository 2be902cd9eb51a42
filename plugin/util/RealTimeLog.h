#pragma once
// Lines logged on an audio thread. Writing to the log takes the sink's lock
// and may write to a file, syslog or standard error, none of which an audio
// thread may wait for. The real-time calls (a host's process and event
// calls, a wrapper's render call and MIDI input) mark their thread for their
// scope; `debug` on a marked thread formats its line into a fixed ring of
// this module instead: no lock, no allocation, several threads at once. The
// main thread hands the kept lines to the log in their order from its idle
// step (`handOverRealTimeLines`). A line longer than a ring entry is cut;
// lines that find the ring full are counted and the count is logged with the
// next hand-over.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Marks the calling thread as inside a real-time call while it lives; scopes
// nest. No allocation, no lock, also on a thread's first call: the marks are
// a static table of 128 threads at once (more run unmarked, counted and
// reported by the next hand-over).
class CRealTimeLogScope {
public:
    CRealTimeLogScope();
    ~CRealTimeLogScope();
    CRealTimeLogScope(const CRealTimeLogScope&) = delete;
    CRealTimeLogScope& operator=(const CRealTimeLogScope&) = delete;
};

// The calling thread is inside a real-time call.
bool insideRealTimeCall();

// Keeps one formatted line for the main thread; never waits, never
// allocates. Any thread may call it.
void keepRealTimeLine(const char* format, va_list args);

// Main thread (any thread that may write to the log): writes the kept lines
// to the log's debug channel in the order they were kept, then the count of
// lines a full ring left out. Answers the number of lines written. A second
// thread handing over at the same time returns at once.
size_t handOverRealTimeLines();
