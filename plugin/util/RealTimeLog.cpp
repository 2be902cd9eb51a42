#include "plugin/util/RealTimeLog.h"

#include "platform/system/Log.h"

#include <atomic>
#include <cstdio>
#include <string_view>
#include <syslog.h>
#include <pthread.h>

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

// The threads inside a real-time call, each with the depth of its scopes.
// Not a thread-local counter: this module is loaded into a host, and a
// thread's first use of a loaded module's thread-local storage makes the
// dynamic loader allocate it, on the host's new audio thread in its first
// call. An entry is taken by a thread's outermost scope (compare-and-swap of
// a free entry to its identity) and freed when that scope ends; only its
// thread writes its depth. Searches stop at the highest entry ever taken.
struct Mark {
    std::atomic<pthread_t> thread{}; // none: a null identity (no thread has it)
    int depth = 0;
};
constexpr size_t kMarks = 128; // threads inside real-time calls at once
constinit Mark gMarks[kMarks];
constinit std::atomic<size_t> gMarksUsed{0};
constinit std::atomic<uint64_t> gUnmarked{0}; // scopes that found every entry taken

uint64_t FreeTurn(uint64_t position)
{
    return 2 * (position / kLines);
}

Mark* OwnMark(pthread_t self)
{
    const size_t used = gMarksUsed.load(std::memory_order_acquire);
    for (size_t i = 0; i < used; ++i)
        if (gMarks[i].thread.load(std::memory_order_relaxed) == self)
            return &gMarks[i];
    return nullptr;
}

} // namespace

CRealTimeLogScope::CRealTimeLogScope()
{
    const pthread_t self = ::pthread_self();
    if (Mark* mark = OwnMark(self)) {
        ++mark->depth;
        return;
    }
    for (size_t i = 0; i < kMarks; ++i) {
        pthread_t none{};
        if (gMarks[i].thread.load(std::memory_order_relaxed) != none ||
            !gMarks[i].thread.compare_exchange_strong(none, self, std::memory_order_acquire,
                                                      std::memory_order_relaxed))
            continue;
        gMarks[i].depth = 1;
        size_t used = gMarksUsed.load(std::memory_order_relaxed);
        while (used <= i && !gMarksUsed.compare_exchange_weak(used, i + 1, std::memory_order_release,
                                                              std::memory_order_relaxed)) {
        }
        return;
    }
    // Unmarked: this call's lines go to the log directly; counted.
    gUnmarked.fetch_add(1, std::memory_order_relaxed);
}

CRealTimeLogScope::~CRealTimeLogScope()
{
    Mark* mark = OwnMark(::pthread_self());
    if (mark && --mark->depth == 0)
        mark->thread.store(pthread_t{}, std::memory_order_release);
}

bool insideRealTimeCall()
{
    return OwnMark(::pthread_self()) != nullptr;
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
    if (const uint64_t unmarked = gUnmarked.exchange(0, std::memory_order_relaxed)) {
        platform::log::Writef(platform::log::Channel::Debug, LOG_DEBUG,
                              "%llu real-time calls ran unmarked: more threads were inside real-time calls at once "
                              "than the marks hold (%zu)\n",
                              static_cast<unsigned long long>(unmarked), kMarks);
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
