#include "installer/uninstaller/ListRemover.h"
#include "installer/uninstaller/RemovalList.h"
#include "installer/uninstaller/RemovalPath.h"
#include "platform/cocoa/NSLog.h"
#include "platform/system/Log.h"

#include <syslog.h>

void CListRemover::AddListed(const std::string& listPath, bool expandHome)
{
    CRemovalList list(listPath);
    if (!list.IsOpen()) {
        NSLog("Could not open %s", listPath.c_str());
        return;
    }
    std::string line;
    for (CRemovalList::Read read; (read = list.Next(line)) != CRemovalList::Read::End;) {
        if (read == CRemovalList::Read::TooLong) {
            NSLog("Not removing a line of %s: longer than %zu characters", listPath.c_str(),
                  kRemovalLineBuffer - 1);
            continue;
        }
        const char* refusal = nullptr;
        if (expandHome && !ExpandHome(line, refusal)) {
            NSLog("Not removing '%s': %s", line.c_str(), refusal);
            continue;
        }
        if ((refusal = RemovalRefusal(line))) {
            NSLog("Not removing '%s': %s", line.c_str(), refusal);
            continue;
        }
        mPaths.push_back(line);
    }
}

void CListRemover::RemoveAdded()
{
    for (const std::string& path : mPaths)
        Remove(path);
    mPaths.clear();
}

void CListRemover::Remove(const std::string& path)
{
    platform::log::Writef(platform::log::Channel::Console, LOG_INFO, "Removing: '%s'\n", path.c_str());
    // One argument per path and no shell: the path is never interpreted.
    std::string target = path;
    char rf[] = "-rf";
    char* arguments[] = {rf, target.data(), nullptr};
    OSStatus status = AuthorizationExecuteWithPrivileges(mAuthorization, "/bin/rm", kAuthorizationFlagDefaults,
                                                         arguments, nullptr);
    if (status != errAuthorizationSuccess)
        NSLog("Could not execute script with auth rights.  Got error %ld", long(status));
}
