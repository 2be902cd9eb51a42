#pragma once
// One of the uninstaller's path lists: a text file with one path per line,
// each ended by LF or CR LF (the last line may lack its end, or end in a CR).
#include "installer/uninstaller/TrustedFile.h"

#include <cstddef>
#include <cstdio>
#include <string>

// A line is taken only when it fits the 256-byte line buffer with its line
// end; a longer line is refused whole, never split into two paths.
constexpr size_t kRemovalLineBuffer = 256;


class CRemovalList {
public:
    // The list is read only when it may be trusted (TrustedFile.h): its lines
    // choose what is removed as the administrator.
    CRemovalList(const std::string& macPath, const TrustedOwners& owners);
    ~CRemovalList();
    CRemovalList(const CRemovalList&) = delete;
    CRemovalList& operator=(const CRemovalList&) = delete;

    bool IsOpen() const { return mFile != nullptr; }
    // Why the list could not be opened: the list is read only when it is a
    // plain file that may be trusted, never through a symbolic link.
    const std::string& Problem() const { return mProblem; }

    enum class Read { Line, TooLong, End };
    // The next line without its line end: LF, CR LF, or at the end of the
    // list nothing or a CR. Its other bytes are kept as read (a NUL, a CR
    // that ends nothing): the check judges them all.
    [[nodiscard]] Read Next(std::string& line);

private:
    FILE* mFile = nullptr;
    std::string mProblem;
};
