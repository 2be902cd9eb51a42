#pragma once
// Removes every path the uninstaller's lists name, with the administrator
// rights of one authorization. The lists are read and checked first, then
// each path is removed in turn through what was checked (PathRemoval.h).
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
    // Removes every path added, in order.
    void RemoveAdded();

private:
    void Remove(const std::string& path);

    AuthorizationRef mAuthorization;
    std::vector<std::string> mPaths;
};
