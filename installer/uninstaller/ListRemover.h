#pragma once
// Removes every path the uninstaller's lists name, with the administrator
// rights of one authorization. The lists are read and checked first, then
// the removal of each path is started with the uninstaller's removal tool
// (PathRemoval.h), which removes through what was checked; the removals are
// not waited for.
#include "platform/security/Authorization.h"

#include <string>
#include <utility>
#include <vector>

class CListRemover {
public:
    // `tool`: the removal tool's macOS path.
    CListRemover(AuthorizationRef authorization, std::string tool)
        : mAuthorization(authorization), mTool(std::move(tool))
    {
    }

    // Adds the lines of the list at `listPath` (a macOS path) to the paths to
    // remove; with `expandHome`, a leading "~" names the home folder. Unsafe
    // lines are logged and skipped.
    void AddListed(const std::string& listPath, bool expandHome);
    // Starts the removal of every path added, in order; a path that holds
    // the removal tool (the uninstaller's own bundle) after all the others.
    void RemoveAdded();

private:
    void Remove(const std::string& path);

    AuthorizationRef mAuthorization;
    std::string mTool;
    std::vector<std::string> mPaths;
};
