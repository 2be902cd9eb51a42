#include "platform/system/testing/DynamicExports.h"

#include <cstdio>
#include <cstring>

namespace platform::test {

std::set<std::string> DynamicExports(const std::string& binary, bool demangled)
{
    std::set<std::string> names;
    std::string quoted;
    for (char c : binary)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command =
        std::string("nm -D --defined-only ") + (demangled ? "-C " : "") + "'" + quoted + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return names;
    // Each line: address, one-letter type, name (a demangled name may hold
    // spaces, so the name is the rest of the line).
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        line[std::strcspn(line, "\n")] = 0;
        const char* type = std::strchr(line, ' ');
        if (!type || !type[1] || type[2] != ' ')
            continue;
        // Absolute symbols are the linker's version nodes, not code or data.
        if (type[1] == 'A')
            continue;
        names.insert(type + 3);
    }
    ::pclose(pipe);
    return names;
}

} // namespace platform::test
