/*
 * Maps whole pages with an inaccessible one behind them and hands out buffers pushed up against
 * it. Each placement also keeps a copy of its starting bytes, and a later comparison with that
 * copy tells whether the buffer was written. Separately, a handler for SIGSEGV and SIGBUS prints a
 * note from a static array and then gives the signal back to the handler it replaced.
 */
#include "platform/system/testing/GuardedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace platform::test {

namespace {

size_t PageBytes()
{
    return size_t(sysconf(_SC_PAGESIZE));
}

// The text of the live FaultNote and the handlers it replaced (one note at
// a time; the handler only reads the text and writes it).
char gNote[256];
struct sigaction gPreviousSegv{};
struct sigaction gPreviousBus{};
bool gNoteInstalled = false;

void OnFault(int signal, siginfo_t*, void*)
{
    const char head[] = "fault while: ";
    (void)!write(STDERR_FILENO, head, sizeof head - 1);
    (void)!write(STDERR_FILENO, gNote, std::strlen(gNote));
    (void)!write(STDERR_FILENO, "\n", 1);
    // The faulting access runs again under the handler there was before.
    sigaction(signal, signal == SIGSEGV ? &gPreviousSegv : &gPreviousBus, nullptr);
}

} // namespace

GuardedBuffer::GuardedBuffer(size_t capacity)
{
    const size_t page = PageBytes();
    mCapacity = capacity;
    // Rounds up to whole pages: with pages of 4096 bytes, a capacity of 4096 takes one data page,
    // 4097 takes two and 0 takes none, leaving the guard alone.
    const size_t dataPages = (capacity + page - 1) / page;
    mRegionBytes = (dataPages + 1) * page;
    void* region = mmap(nullptr, mRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        std::abort();
    mRegion = static_cast<uint8_t*>(region);
    mGuard = mRegion + dataPages * page;
    if (mprotect(mGuard, page, PROT_NONE) != 0)
        std::abort();
    mData = mGuard;
}

GuardedBuffer::~GuardedBuffer()
{
    munmap(mRegion, mRegionBytes);
}

uint8_t* GuardedBuffer::Place(size_t size, const void* head, size_t headBytes, uint8_t fill)
{
    if (size > mCapacity)
        std::abort();
    mSize = size;
    // The end is fixed and the start moves, so a size of 13 starts at an odd address.
    mData = mGuard - size;
    std::memset(mData, fill, size);
    if (head && headBytes != 0)
        std::memcpy(mData, head, std::min(size, headBytes));
    mPlaced.assign(mData, mData + size);
    return mData;
}

bool GuardedBuffer::Unchanged() const
{
    return std::equal(mPlaced.begin(), mPlaced.end(), mData);
}

FaultNote::FaultNote()
{
    // A second note would save OnFault as the previous handler, and a fault would then return to
    // OnFault without end.
    if (gNoteInstalled)
        std::abort();
    gNote[0] = 0;
    struct sigaction action{};
    action.sa_sigaction = &OnFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &gPreviousSegv);
    sigaction(SIGBUS, &action, &gPreviousBus);
    gNoteInstalled = true;
}

FaultNote::~FaultNote()
{
    sigaction(SIGSEGV, &gPreviousSegv, nullptr);
    sigaction(SIGBUS, &gPreviousBus, nullptr);
    gNoteInstalled = false;
}

void FaultNote::Set(const char* text)
{
    std::strncpy(gNote, text, sizeof gNote - 1);
    gNote[sizeof gNote - 1] = 0;
}

} // namespace platform::test
