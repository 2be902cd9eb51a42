#pragma once
// Log lines of the IO path. The IO thread may neither allocate nor wait on a
// lock, so a line is formatted into one of a fixed set of preallocated slots
// and handed to a logging thread, which writes it to the system log. When
// every slot is taken (or another IO thread is formatting at that moment)
// the line is dropped and counted instead of waiting.
#include <cstddef>
#include <cstdint>

namespace JvIOLog {

constexpr size_t kLineBytes = 320;
constexpr size_t kSlots = 64;

// Queues one line at `priority`; false when it had to be dropped.
bool Post(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes every queued line on the calling thread (the logging thread does the
// same on its own); tests call it before they look at the log.
void Flush();
// Lines dropped since the process started.
uint64_t Dropped();

} // namespace JvIOLog
