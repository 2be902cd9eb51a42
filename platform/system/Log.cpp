#include "platform/system/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <syslog.h>

namespace platform::log {
namespace {

struct SinkState {
    std::mutex mutex;
    Sink sink;
    std::vector<Capture*> captures;
    SinkState()
    {
        const char* env = std::getenv("TALVO_LOG");
        if (env && std::strcmp(env, "syslog") == 0)
            sink = Sink::Syslog;
        else if (env && std::strcmp(env, "none") == 0)
            sink = Sink::None;
        else
            sink = Sink::Stderr;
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

} // namespace

struct Capture::Impl {
    mutable std::mutex mutex;
    std::vector<Record> records;
};

void SetSink(Sink sink)
{
    std::lock_guard lock(State().mutex);
    State().sink = sink;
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
        Record r{channel, priority, std::string(text)};
        for (Capture* c : st.captures)
            c->Add(r);
        return;
    }
    switch (st.sink) {
    case Sink::None:
        break;
    case Sink::Syslog:
        ::syslog(priority, "%.*s", int(text.size()), text.data());
        break;
    case Sink::Stderr: {
        bool nl = !text.empty() && text.back() == '\n';
        std::fprintf(stderr, "[%s] %.*s%s", ChannelTag(channel), int(text.size()), text.data(),
                     nl ? "" : "\n");
        break;
    }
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

void Capture::Add(const Record& record)
{
    std::lock_guard lock(mImpl->mutex);
    mImpl->records.push_back(record);
}

std::vector<Record> Capture::Records() const
{
    std::lock_guard lock(mImpl->mutex);
    return mImpl->records;
}

std::string Capture::Text() const
{
    std::string out;
    for (const auto& r : Records())
        out += r.text;
    return out;
}

std::string Capture::Text(Channel channel) const
{
    std::string out;
    for (const auto& r : Records())
        if (r.channel == channel)
            out += r.text;
    return out;
}

bool Capture::Contains(std::string_view fragment) const { return Count(fragment) > 0; }

size_t Capture::Count(std::string_view fragment) const
{
    size_t n = 0;
    for (const auto& r : Records())
        if (r.text.find(fragment) != std::string::npos)
            ++n;
    return n;
}

void Capture::Clear()
{
    std::lock_guard lock(mImpl->mutex);
    mImpl->records.clear();
}

} // namespace platform::log
