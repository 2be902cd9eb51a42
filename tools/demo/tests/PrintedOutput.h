#pragma once
// Runs a demo step that prints into a file and answers what it printed.
#include <cstdio>
#include <string>

namespace demotest {

template <class Step>
std::string Printed(Step&& step)
{
    std::FILE* out = std::tmpfile();
    if (!out)
        return "(no temporary file)";
    step(out);
    std::rewind(out);
    std::string printed;
    char line[1024] = {};
    while (std::fgets(line, sizeof line, out))
        printed += line;
    std::fclose(out);
    return printed;
}

} // namespace demotest
