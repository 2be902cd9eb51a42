#pragma once
// Test support: counts the lines each thread writes to standard output and
// standard error while an object lives. Both streams are replaced by
// unbuffered streams that count the line ends on the writing thread and
// pass every byte on to the same file descriptor; the streams are put back
// at the end. One object at a time (in a test's child process, say).
#include <cstddef>
#include <cstdio>

namespace clienttest {

class StandardStreamLines {
public:
    StandardStreamLines();
    ~StandardStreamLines();
    StandardStreamLines(const StandardStreamLines&) = delete;
    StandardStreamLines& operator=(const StandardStreamLines&) = delete;

    // False when the streams could not be replaced (nothing is counted).
    bool counting() const { return mSavedOut != nullptr; }
    // The lines the calling thread has written to either stream while
    // counted, in all.
    static size_t ThreadLines();

private:
    FILE* mOut = nullptr;
    FILE* mErr = nullptr;
    FILE* mSavedOut = nullptr;
    FILE* mSavedErr = nullptr;
};

} // namespace clienttest
