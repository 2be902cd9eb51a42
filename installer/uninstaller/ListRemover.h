#pragma once
// Removes every path the uninstaller's lists name, with the administrator
// rights of one authorization. The lists are read and checked first, then
// the removal of each path is started with the uninstaller's removal tool
// (PathRemoval.h), which removes through what was checked; the removals are
// not waited for. What the uninstaller itself did not do is kept for its
// panel to tell (NotDone): a list it did not read, a line it refused, a
// removal it did not start or could not start. What a started removal
// found (its tool's exit status) is the tool's, in the tool's log.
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
    // A list whose path could not even be made (too long): not read.
    void NotRead(const char* listName) { NotDoing("Could not open %s: its path is too long", listName); }
    // Starts the removal of every path added, in order; a path that holds
    // the removal tool (the uninstaller's own bundle), by name or by
    // identity, after all the others, and only when everything before was
    // done: otherwise it is kept, so the uninstall can be run again.
    // The tool is checked right before each start: once it is not trusted,
    // no further removal starts (logged).
    void RemoveAdded();

    // What was not done, one line each, as logged; empty when every list
    // was read, every line taken and every removal started.
    [[nodiscard]] const std::vector<std::string>& NotDone() const { return mNotDone; }

private:
    struct FileIdentity {
        dev_t device;
        ino_t inode;
    };
    bool ToolIsTrusted(size_t notStarted);
    // Logs a line of what is not done and keeps it for NotDone.
    void NotDoing(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::vector<FileIdentity> ToolWay() const;
    bool HoldsTheTool(const std::string& path, const std::vector<FileIdentity>& toolWay) const;
    // Why "~" lines may not be expanded now; null when they may.
    [[nodiscard]] const char* HomeRefusal() const;
    void Remove(const std::string& path);

    AuthorizationRef mAuthorization;
    std::string mTool;
    TrustedOwners mOwners;
    std::vector<std::string> mPaths;
    std::vector<std::string> mNotDone;
};
