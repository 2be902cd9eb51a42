#pragma once
// One of the uninstaller's path lists: a text file with one path per line,
// each ended by LF or CR LF (the last line may lack its end).
#include <cstddef>
#include <cstdio>
#include <string>

// A line is taken only when it fits the 256-byte line buffer with its line
// end; a longer line is refused whole, never split into two paths.
constexpr size_t kRemovalLineBuffer = 256;

class CRemovalList {
public:
    explicit CRemovalList(const std::string& macPath);
    ~CRemovalList();
    CRemovalList(const CRemovalList&) = delete;
    CRemovalList& operator=(const CRemovalList&) = delete;

    bool IsOpen() const { return mFile != nullptr; }

    enum class Read { Line, TooLong, End };
    // The next line, cut at its first CR or, without one, at its first LF;
    // its bytes are kept as read (a NUL too): the check judges them all.
    Read Next(std::string& line);

private:
    FILE* mFile = nullptr;
};
