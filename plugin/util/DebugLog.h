#pragma once
// The plug-in core's diagnostic log. Every diagnostic text of the core goes
// through `debug`, which hands it to the debug channel of the log sink; on a
// thread inside a real-time call it keeps the line for the main thread
// instead (RealTimeLog.h).

// printf-style diagnostic line; always answers false so callers can
// `return debug(...)` from a failing bool function.
bool debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opening and closing the diagnostic log: nothing to do, the sink is always open.
void OpenLog(int flags);
void CloseLog();
