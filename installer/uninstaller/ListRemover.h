#pragma once
// Removes every path the uninstaller's lists name, with the administrator
// rights of one authorization. The lists are read and checked first, then
// the removal of each path is started with the uninstaller's removal tool
// (PathRemoval.h), which removes through what was checked; the removals are
// not waited for.
#include "installer/uninstaller/TrustedFile.h"
#include "platform/security/Authorization.h"

#include <string>
#include <sys/types.h>
#include <vector>

class CListRemover {
public:
    // `tool`: the removal tool's macOS path. What is trusted (TrustedFile.h)
    // is what the administrator account, or the user who gave
    // `authorization` its right, alone may change.
    CListRemover(AuthorizationRef authorization, std::string tool);

    // Adds the lines of the list at `listPath` (a macOS path) to the paths to
    // remove; with `expandHome`, a leading "~" names the home folder. A list
    // that is not trusted is not read (logged); unsafe lines are logged and
    // skipped.
    void AddListed(const std::string& listPath, bool expandHome);
    // Starts the removal of every path added, in order; a path that holds
    // the removal tool (the uninstaller's own bundle), by name or by
    // identity, after all the others.
    // The tool is checked right before each start: once it is not trusted,
    // no further removal starts (logged).
    void RemoveAdded();

private:
    struct FileIdentity {
        dev_t device;
        ino_t inode;
    };
    bool ToolIsTrusted(size_t notStarted) const;
    std::vector<FileIdentity> ToolWay() const;
    bool HoldsTheTool(const std::string& path, const std::vector<FileIdentity>& toolWay) const;
    // Why "~" lines may not be expanded now; null when they may.
    [[nodiscard]] const char* HomeRefusal() const;
    void Remove(const std::string& path);

    AuthorizationRef mAuthorization;
    std::string mTool;
    TrustedOwners mOwners;
    std::vector<std::string> mPaths;
};
