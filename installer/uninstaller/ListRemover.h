#pragma once
// Removes every path the uninstaller's lists name with "/bin/rm" "-rf", run
// with the administrator rights of one authorization. The lists are read
// first, the removals started afterwards and not waited for.
#include "platform/security/Authorization.h"

#include <string>
#include <vector>

class CListRemover {
public:
    explicit CListRemover(AuthorizationRef authorization) : mAuthorization(authorization) {}

    // Adds the lines of the list at `listPath` (a macOS path) to the paths to
    // remove; with `expandHome`, a leading "~" names the home folder. Unsafe
    // lines are logged and skipped.
    void AddListed(const std::string& listPath, bool expandHome);
    // Starts the removal of every path added, in order.
    void RemoveAdded();

private:
    void Remove(const std::string& path);

    AuthorizationRef mAuthorization;
    std::vector<std::string> mPaths;
};
