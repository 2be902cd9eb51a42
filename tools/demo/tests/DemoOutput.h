#pragma once
// Test support: what a demo leg printed into a temporary file.
#include <cstdio>
#include <string>

namespace demotest {

// Reads the file from its start and closes it.
inline std::string ReadAndClose(std::FILE* out)
{
    std::rewind(out);
    std::string text;
    char line[512];
    while (std::fgets(line, sizeof line, out))
        text += line;
    std::fclose(out);
    return text;
}

} // namespace demotest
