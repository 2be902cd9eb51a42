#include "platform/system/Log.h"
#include "platform/system/LogFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace platform::log {
namespace {

struct SinkState {
    std::mutex mutex;
    Sink sink = Sink::None;
    std::vector<Capture*> captures;
    std::string filePath; // set: the lines go to this file, not to the sink
    int file = -1;        // opened on the first line; -1 before or when it failed
    bool fileFailed = false;
    bool privileged = false; // the file is opened as SetPrivilegedFile says
    SinkState()
    {
        Choice choice = ChoiceNamed(std::getenv("TALVO_LOG"));
        sink = choice.sink;
        filePath = std::move(choice.file);
    }
    // Called with the mutex held.
    void UseFile(const std::string& path)
    {
        if (path == filePath)
            return;
        if (file >= 0)
            ::close(file);
        file = -1;
        fileFailed = false;
        privileged = false;
        filePath = path;
    }
};

SinkState& State()
{
    static SinkState state;
    return state;
}

const char* ChannelTag(Channel c)
{
    switch (c) {
    case Channel::System: return "syslog";
    case Channel::Kernel: return "kernel";
    case Channel::Debug: return "debug";
    case Channel::Console: return "console";
    }
    return "?";
}

// One record as a line of text: its channel's tag, the text, a line end.
std::string Line(Channel channel, std::string_view text)
{
    std::string line = std::string("[") + ChannelTag(channel) + "] ";
    line += text;
    if (line.back() != '\n')
        line += '\n';
    return line;
}

// Appends the line to the log file in one write, so the lines of processes
// sharing the file stay whole. Called with the state locked. A file that
// cannot be opened is reported once; its lines go to standard error.
// A privileged program's file: opened without following a link at its name,
// and kept only when it is a plain file of this user with no other name (a
// hard link made elsewhere would lead the lines into another file).
[[nodiscard]] int OpenPrivilegedFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

void WriteToFile(SinkState& st, const std::string& line)
{
    if (st.file < 0 && !st.fileFailed) {
        st.file = st.privileged ? OpenPrivilegedFile(st.filePath)
                                : ::open(st.filePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (st.file < 0) {
            st.fileFailed = true;
            std::fprintf(stderr, "[log] cannot open the log file %s (%s); logging to standard error\n",
                         st.filePath.c_str(), std::strerror(errno));
        }
    }
    if (st.file < 0 || ::write(st.file, line.data(), line.size()) != ssize_t(line.size()))
        std::fputs(line.c_str(), stderr);
}

} // namespace

// The records in a deque: a long run logs thousands of lines, and adding one
// never moves those before it. The queries read them in place.
struct Capture::Impl {
    mutable std::mutex mutex;
    std::deque<Record> records;
};

void SetSink(Sink sink)
{
    auto& st = State();
    std::lock_guard lock(st.mutex);
    st.UseFile({});
    st.sink = sink;
}

Choice ChoiceNamed(const char* value)
{
    Choice choice;
    if (!value || std::strcmp(value, "none") == 0)
        choice.sink = Sink::None;
    else if (std::strcmp(value, "syslog") == 0)
        choice.sink = Sink::Syslog;
    else if (value[0] == '/')
        choice.file = value;
    else
        choice.sink = Sink::Stderr;
    return choice;
}

void SetFile(const std::string& hostPath)
{
    auto& st = State();
    std::lock_guard lock(st.mutex);
    st.UseFile(hostPath);
}

void SetPrivilegedFile(const std::string& hostPath)
{
    auto& st = State();
    std::lock_guard lock(st.mutex);
    st.UseFile({}); // a file opened before, by the same name too, is let go
    st.UseFile(hostPath);
    st.privileged = true;
}

std::string CurrentFile()
{
    std::lock_guard lock(State().mutex);
    return State().filePath;
}

Sink CurrentSink()
{
    std::lock_guard lock(State().mutex);
    return State().sink;
}

void Write(Channel channel, int priority, std::string_view text)
{
    auto& st = State();
    std::lock_guard lock(st.mutex);
    if (!st.captures.empty()) {
        for (Capture* c : st.captures)
            c->Add(Record{channel, priority, std::string(text)});
        return;
    }
    if (!st.filePath.empty()) {
        WriteToFile(st, Line(channel, text));
        return;
    }
    switch (st.sink) {
    case Sink::None:
        break;
    case Sink::Syslog:
        ::syslog(priority, "%.*s", int(text.size()), text.data());
        break;
    case Sink::Stderr:
        std::fputs(Line(channel, text).c_str(), stderr);
        break;
    }
}

void Writev(Channel channel, int priority, const char* format, va_list args)
{
    char small[1024];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    if (size_t(n) < sizeof small) {
        Write(channel, priority, std::string_view(small, size_t(n)));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(size_t(n));
    Write(channel, priority, big);
}

void Writef(Channel channel, int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Writev(channel, priority, format, args);
    va_end(args);
}

Capture::Capture() : mImpl(std::make_unique<Impl>())
{
    std::lock_guard lock(State().mutex);
    State().captures.push_back(this);
}

Capture::~Capture()
{
    {
        auto& st = State();
        std::lock_guard lock(st.mutex);
        st.captures.erase(std::remove(st.captures.begin(), st.captures.end(), this),
                          st.captures.end());
    }
}

void Capture::Add(const Record& record) { Add(Record(record)); }

void Capture::Add(Record&& record)
{
    std::lock_guard lock(mImpl->mutex);
    mImpl->records.push_back(std::move(record));
}

std::vector<Record> Capture::Records() const
{
    std::lock_guard lock(mImpl->mutex);
    return {mImpl->records.begin(), mImpl->records.end()};
}

std::string Capture::Text() const
{
    std::lock_guard lock(mImpl->mutex);
    std::string out;
    for (const auto& r : mImpl->records)
        out += r.text;
    return out;
}

std::string Capture::Text(Channel channel) const
{
    std::lock_guard lock(mImpl->mutex);
    std::string out;
    for (const auto& r : mImpl->records)
        if (r.channel == channel)
            out += r.text;
    return out;
}

bool Capture::Contains(std::string_view fragment) const
{
    std::lock_guard lock(mImpl->mutex);
    for (const auto& r : mImpl->records)
        if (r.text.find(fragment) != std::string::npos)
            return true;
    return false;
}

size_t Capture::Count(std::string_view fragment) const
{
    std::lock_guard lock(mImpl->mutex);
    size_t n = 0;
    for (const auto& r : mImpl->records)
        if (r.text.find(fragment) != std::string::npos)
            ++n;
    return n;
}

void Capture::Clear()
{
    std::lock_guard lock(mImpl->mutex);
    mImpl->records.clear();
}

void LogIfFailed(bool worked, const char* step)
{
    if (!worked)
        Writef(Channel::Debug, LOG_WARNING, "%s failed", step);
}

void LogIfRefused(int32_t status, const char* step)
{
    if (status != 0)
        Writef(Channel::Debug, LOG_WARNING, "%s refused (%d)", step, int(status));
}

} // namespace platform::log
