#pragma once
// One entry listed by Directory::GetContent: its name and five flags.
#include <string>

namespace Morvex::IO {

struct DirectoryEntry {
    std::string mName;
    bool mExamined : 1 = false;    // the entry could be examined (every listed entry)
    bool mNotExamined : 1 = false; // always the opposite of mExamined
    bool mHidden : 1 = false;      // the name begins with '.'
    bool mReserved1 : 1 = false;
    bool mReserved2 : 1 = false;
};

} // namespace Morvex::IO
