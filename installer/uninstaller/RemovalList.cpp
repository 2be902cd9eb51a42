#include "installer/uninstaller/RemovalList.h"
#include "platform/system/FileRoot.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CRemovalList::CRemovalList(const std::string& macPath)
{
    // A link would let whoever may make it choose the list read; a special
    // file could hold the read up.
    const int descriptor = platform::fs::open(macPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        mProblem = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return;
    }
    struct stat st;
    if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode)) {
        mProblem = "it is not a plain file";
        ::close(descriptor);
        return;
    }
    mFile = ::fdopen(descriptor, "rb");
    if (!mFile) {
        mProblem = std::strerror(errno);
        ::close(descriptor);
    }
}

CRemovalList::~CRemovalList()
{
    if (mFile)
        std::fclose(mFile);
}

CRemovalList::Read CRemovalList::Next(std::string& line)
{
    line.clear();
    if (!mFile)
        return Read::End;
    size_t length = 0; // characters of the line with its line end
    bool any = false;
    int c;
    while ((c = std::fgetc(mFile)) != EOF) {
        any = true;
        ++length;
        if (c == '\n')
            break;
        if (length < kRemovalLineBuffer)
            line.push_back(char(c));
    }
    if (!any)
        return Read::End;
    if (length >= kRemovalLineBuffer) {
        line.clear();
        return Read::TooLong;
    }
    // The line has no LF any more. A CR right before it, or at the end of
    // the list, is part of the line end; any other CR stays in the line.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return Read::Line;
}
