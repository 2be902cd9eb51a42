#include "plugin/util/RealTimeLog.h"

#include "platform/system/Log.h"

#include <atomic>
#include <cstdio>
#include <string_view>
#include <syslog.h>

namespace {

constexpr size_t kLines = 512;
constexpr size_t kLineBytes = 256;

// One entry of the ring. Its turn tells whose it is: 2r while free for the
// line at position r * kLines + index, 2r + 1 while that line is kept in it.
struct Line {
    std::atomic<uint64_t> turn{0};
    uint32_t length = 0;
    char text[kLineBytes] = {};
};

// Zero-initialised at load: no constructor runs, nothing waits for one.
Line gLines[kLines];
std::atomic<uint64_t> gNextKept{0};     // position of the next line kept
uint64_t gNextHandedOver = 0;           // position of the next line handed over (under gHandingOver)
std::atomic_flag gHandingOver = ATOMIC_FLAG_INIT;
std::atomic<uint64_t> gLeftOut{0};

thread_local int tRealTimeDepth = 0;

uint64_t FreeTurn(uint64_t position)
{
    return 2 * (position / kLines);
}

} // namespace

CRealTimeLogScope::CRealTimeLogScope()
{
    ++tRealTimeDepth;
}

CRealTimeLogScope::~CRealTimeLogScope()
{
    --tRealTimeDepth;
}

bool insideRealTimeCall()
{
    return tRealTimeDepth > 0;
}

void keepRealTimeLine(const char* format, va_list args)
{
    uint64_t position = gNextKept.load(std::memory_order_relaxed);
    for (;;) {
        Line& line = gLines[position % kLines];
        const uint64_t turn = line.turn.load(std::memory_order_acquire);
        const uint64_t free = FreeTurn(position);
        if (turn == free) {
            if (gNextKept.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        } else if (turn < free) {
            // The entry still holds a line of the round before: the ring is full.
            gLeftOut.fetch_add(1, std::memory_order_relaxed);
            return;
        } else {
            position = gNextKept.load(std::memory_order_relaxed);
        }
    }
    Line& line = gLines[position % kLines];
    const int length = std::vsnprintf(line.text, sizeof line.text, format, args);
    line.length = length < 0 ? 0 : length >= int(sizeof line.text) ? uint32_t(sizeof line.text - 1) : uint32_t(length);
    line.turn.store(FreeTurn(position) + 1, std::memory_order_release);
}

size_t handOverRealTimeLines()
{
    if (gHandingOver.test_and_set(std::memory_order_acquire))
        return 0;
    size_t written = 0;
    for (;;) {
        Line& line = gLines[gNextHandedOver % kLines];
        const uint64_t free = FreeTurn(gNextHandedOver);
        // A line still being written ends this hand-over; the next takes it.
        if (line.turn.load(std::memory_order_acquire) != free + 1)
            break;
        platform::log::Write(platform::log::Channel::Debug, LOG_DEBUG, std::string_view(line.text, line.length));
        line.turn.store(free + 2, std::memory_order_release);
        ++gNextHandedOver;
        ++written;
    }
    if (const uint64_t leftOut = gLeftOut.exchange(0, std::memory_order_relaxed)) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_DEBUG,
                              "%llu lines of the audio thread were left out: more came between two idle steps "
                              "than the ring holds\n",
                              static_cast<unsigned long long>(leftOut));
        ++written;
    }
    gHandingOver.clear(std::memory_order_release);
    return written;
}
