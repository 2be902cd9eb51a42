#include "platform/security/SystemTools.h"
#include "platform/system/FileRoot.h"

#include <cstring>

namespace platform::security {
namespace {

// The flags each system tool is started with, all of them flags that take no
// value; "*" stands for any letter, for a tool that acts on no argument at
// all. A tool not listed is started with paths only.
struct ToolFlags {
    const char* name;
    const char* flags;
};
constexpr ToolFlags kToolFlags[] = {
    {"rm", "dfiIPRrvWx"}, // the platform's rm: none of its flags takes a value
    {"true", "*"},
    {"false", "*"},
};

const char* FlagsOf(const char* tool)
{
    const char* slash = std::strrchr(tool, '/');
    const char* name = slash ? slash + 1 : tool;
    for (const ToolFlags& t : kToolFlags)
        if (std::strcmp(t.name, name) == 0)
            return t.flags;
    return "";
}

// "-" and one or more of the tool's flags.
bool IsFlagCluster(const char* argument, const char* flags)
{
    if (argument[0] != '-' || argument[1] == '\0')
        return false;
    const bool anyLetter = std::strcmp(flags, "*") == 0;
    for (const char* c = argument + 1; *c; ++c) {
        const bool letter = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        if (!letter || (!anyLetter && !std::strchr(flags, *c)))
            return false;
    }
    return true;
}

} // namespace

bool IsHostSystemTool(const char* path)
{
    for (const char* folder : {"/bin/", "/usr/bin/", "/sbin/", "/usr/sbin/"}) {
        const size_t length = std::strlen(folder);
        const char* name = path + length;
        if (std::strncmp(path, folder, length) == 0 && name[0] != '\0' && !std::strchr(name, '/') &&
            std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            return true;
    }
    return false;
}

std::string InsideRoot(const std::string& root, const char* macPath)
{
    std::vector<std::string> names;
    for (std::string& name : platform::fs::Components(macPath)) {
        if (name != "..")
            names.push_back(std::move(name));
        else if (!names.empty())
            names.pop_back();
    }
    std::string host = root;
    for (const std::string& name : names)
        host += "/" + name;
    return names.empty() ? host + "/" : host;
}

bool SystemToolArguments(const std::string& root, const char* tool, char* const* arguments,
                         std::vector<std::string>& out)
{
    const char* flags = FlagsOf(tool);
    bool options = true;
    for (char* const* a = arguments; a && *a; ++a) {
        const char* argument = *a;
        if (argument[0] == '/') {
            out.push_back(InsideRoot(root, argument));
        } else if (options && std::strcmp(argument, "--") == 0) {
            options = false;
            out.push_back(argument);
        } else if (options && IsFlagCluster(argument, flags)) {
            out.push_back(argument);
        } else {
            return false;
        }
    }
    return true;
}

} // namespace platform::security
