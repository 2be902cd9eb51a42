#pragma once
// The application's messages to the system log.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
