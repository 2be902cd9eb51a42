#include "installer/uninstaller/RemovalList.h"
#include "installer/uninstaller/TrustedFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

CRemovalList::CRemovalList(const std::string& macPath, const TrustedOwners& owners)
{
    // A link would let whoever may make it choose the list read, a list
    // another user may change what it names; a special file could hold the
    // read up.
    const int descriptor = OpenTrustedFile(macPath, owners, mProblem);
    if (descriptor < 0)
        return;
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
