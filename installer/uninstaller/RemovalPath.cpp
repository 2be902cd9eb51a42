#include "installer/uninstaller/RemovalPath.h"
#include "installer/uninstaller/RemovalList.h"
#include "installer/uninstaller/RemovalWay.h"
#include "platform/system/FileRoot.h"

#include <cstdlib>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Whether `ancestor` is `path` or a folder that holds it, names compared as
// the volume that holds `path` compares them. Where the volume cannot say
// how it compares names, it is taken to ignore their case (the platform's
// default): more paths hold it, so the home folder check refuses more,
// never less.
bool Holds(const std::vector<std::string>& ancestor, const std::string& path)
{
    std::vector<std::string> names;
    if (!PathComponents(path, names) || ancestor.size() > names.size())
        return false;
    const bool caseSensitive = platform::fs::pathconf(path.c_str(), _PC_CASE_SENSITIVE) == 1;
    for (size_t i = 0; i < ancestor.size(); ++i) {
        const bool same = caseSensitive ? ancestor[i] == names[i]
                                        : strcasecmp(ancestor[i].c_str(), names[i].c_str()) == 0;
        if (!same)
            return false;
    }
    return true;
}

// Whether the home folder, or a folder that holds it, is what `names` names.
bool HoldsTheHomeFolder(const std::vector<std::string>& names)
{
    const char* home = std::getenv("HOME");
    return home && *home && Holds(names, home);
}

// Whether the line ends in "/" or "/.", naming a folder: a plain `rm` of it
// removes nothing else.
bool NamesAFolder(const std::string& line)
{
    return line.back() == '/' || (line.size() > 1 && line.compare(line.size() - 2, 2, "/.") == 0);
}

// A NUL would end the path handed on before the end of what was checked;
// no listed path holds another control character either.
bool HoldsAControlCharacter(const std::string& line)
{
    for (unsigned char c : line)
        if (IsControlCharacter(c))
            return true;
    return false;
}

// Why the removal may not go where `names` leads, or null. A folder on the
// way that is a symbolic link could lead it to a place the list does not
// name; the path's own last component may be a link: it is removed, not
// what it points to. A folder that is not there ends the walk: nothing
// below it is there to remove, for the administrator either. That is "no
// such file", or "not a folder" (seen as a file, not a link, so nothing can
// lie below it). Any other failure refuses: a folder the user may not look
// into hides what the administrator's removal would pass. A line that ends
// in "/" names a folder: a plain file of that name is refused.
const char* WayRefusal(const std::vector<std::string>& names, bool namesAFolder)
{
    CFolder last;
    const WayEnd end = OpenWay(names, last);
    if (end == WayEnd::Link || end == WayEnd::Closed)
        return WayEndReason(end);
    struct stat st;
    if (end == WayEnd::Open && namesAFolder &&
        ::fstatat(last.Descriptor(), names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
        !S_ISLNK(st.st_mode))
        return "names a file as a folder";
    return nullptr;
}

} // namespace

bool PathComponents(const std::string& path, std::vector<std::string>& names)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string name = path.substr(start, end - start);
        if (name == "..")
            return false;
        if (!name.empty() && name != ".")
            names.push_back(name);
        start = end + 1;
    }
    return true;
}

bool ExpandHome(std::string& line, const char*& reason)
{
    size_t tilde = line.find('~');
    if (tilde == std::string::npos)
        return true;
    if (tilde != 0) {
        reason = "\"~\" not at the start of the line";
        return false;
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        reason = "HOME is not set";
        return false;
    }
    std::string expanded = std::string(home) + "/" + line.substr(1);
    if (expanded.size() >= kRemovalLineBuffer) {
        reason = "expanded path too long";
        return false;
    }
    line = expanded;
    return true;
}

bool PathHolds(const std::string& folder, const std::string& path)
{
    std::vector<std::string> names;
    return PathComponents(folder, names) && Holds(names, path);
}

const char* RemovalRefusal(const std::string& line, std::string& path)
{
    path.clear();
    if (line.empty())
        return "empty line";
    if (HoldsAControlCharacter(line))
        return "contains a control character";
    if (line[0] != '/')
        return "not an absolute path";
    std::vector<std::string> names;
    if (!PathComponents(line, names))
        return "contains \"..\"";
    if (names.size() < 2)
        return "the root or a top-level folder";
    if (HoldsTheHomeFolder(names))
        return "the home folder or a folder holding it";
    if (const char* refusal = WayRefusal(names, NamesAFolder(line)))
        return refusal;
    for (const std::string& name : names)
        path += "/" + name;
    return nullptr;
}
