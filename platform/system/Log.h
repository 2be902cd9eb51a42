#pragma once
// The log sink. System code writes its syslog, kernel-log, debug and console
// lines here; the sink passes them to syslog or standard error (or a file:
// LogFile.h), and tests capture them to assert on what was logged.
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

enum class Channel {
    System,  // syslog of user-space drivers and programs
    Kernel,  // the kernel log (IOLog)
    Debug,   // the maker's debug output
    Console, // printf diagnostics to standard output or error
};

struct Record {
    Channel channel;
    int priority; // syslog priority (LOG_ERR ... LOG_DEBUG)
    std::string text;
};

enum class Sink { Stderr, Syslog, None };
// Default: None (a plug-in stays quiet in a host's process), or as TALVO_LOG
// says ("syslog", "none", a log file's path, anything else: Stderr).
void SetSink(Sink sink);
Sink CurrentSink();

void Write(Channel channel, int priority, std::string_view text);
void Writef(Channel channel, int priority, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Writev(Channel channel, int priority, const char* format, va_list args);

// A step the caller goes on without, as the system it stands for goes on:
// "<step> failed" (false) or "<step> refused (<status>)" (a status other than
// 0) on the debug channel when it did not work.
void LogIfFailed(bool worked, const char* step);
void LogIfRefused(int32_t status, const char* step);

// Collects every record written while it lives (in any thread). While at
// least one capture is active, records are not passed to the sink.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> Records() const;
    // All texts of one channel, or of every channel, joined in order.
    std::string Text() const;
    std::string Text(Channel channel) const;
    bool Contains(std::string_view fragment) const;
    size_t Count(std::string_view fragment) const;
    void Clear();

    // Called by the sink.
    void Add(const Record& record);
    void Add(Record&& record);
private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace platform::log
