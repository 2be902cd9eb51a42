#pragma once
// The Core Audio utility kit's warning log: printf-style lines to the system
// log at warning level.

void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
