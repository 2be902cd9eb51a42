#pragma once
// The demo's uninstaller step: the deliverables laid out below the demo's
// root as the installer places them, then removed by the installed
// TalvoUninstaller.
#include <cstdio>
#include <string>
#include <vector>

namespace demo {

struct UninstallerDemoResult {
    bool ok = false;
    std::vector<std::string> installed; // what the install step placed
    std::vector<std::string> removed;   // what the uninstaller removed
    std::vector<std::string> left;      // listed places still present afterwards
};
UninstallerDemoResult ShowUninstaller(std::FILE* out = stdout);

} // namespace demo
