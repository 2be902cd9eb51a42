#include "installer/uninstaller/RemovalList.h"
#include "platform/system/FileRoot.h"

CRemovalList::CRemovalList(const std::string& macPath)
    : mFile(platform::fs::fopen(macPath.c_str(), "rb"))
{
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
