/*
 * Swaps the global stdout and stderr pointers for cookie streams whose write callback adds
 * newlines to a thread-local count and forwards the bytes. The constructor installs both streams
 * or neither; the destructor restores the old pointers before closing its own.
 */
#include "drivers/client/testing/StandardStreamLines.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unistd.h>

namespace clienttest {

namespace {

thread_local size_t tLines = 0;

// The stream's write: counts on the writing thread, then writes it all.
ssize_t CountAndWrite(void* cookie, const char* data, size_t size)
{
    tLines += size_t(std::count(data, data + size, '\n'));
    const int fd = int(reinterpret_cast<intptr_t>(cookie));
    size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return done > 0 ? ssize_t(done) : -1;
        done += size_t(written);
    }
    return ssize_t(size);
}

FILE* CountingStream(int fd)
{
    cookie_io_functions_t io{};
    io.write = CountAndWrite;
    FILE* stream = fopencookie(reinterpret_cast<void*>(intptr_t(fd)), "w", io);
    // With a buffer, a later flush on another thread could run the callback there and credit that
    // thread with the lines.
    if (stream)
        setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

} // namespace

StandardStreamLines::StandardStreamLines()
{
    // Text already buffered goes out first, ahead of anything the new streams write.
    std::fflush(stdout);
    std::fflush(stderr);
    mOut = CountingStream(STDOUT_FILENO);
    mErr = CountingStream(STDERR_FILENO);
    if (!mOut || !mErr)
        return;
    mSavedOut = stdout;
    mSavedErr = stderr;
    stdout = mOut;
    stderr = mErr;
}

StandardStreamLines::~StandardStreamLines()
{
    if (mSavedOut) {
        stdout = mSavedOut;
        stderr = mSavedErr;
    }
    // The cookie has no close callback, so fclose leaves the descriptor open.
    if (mOut)
        std::fclose(mOut);
    if (mErr)
        std::fclose(mErr);
}

size_t StandardStreamLines::ThreadLines()
{
    return tLines;
}

} // namespace clienttest
