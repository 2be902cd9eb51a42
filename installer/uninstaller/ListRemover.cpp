#include "installer/uninstaller/ListRemover.h"
#include "installer/uninstaller/RemovalList.h"
#include "installer/uninstaller/RemovalPath.h"
#include "installer/uninstaller/RemovalSeam.h"
#include "platform/cocoa/NSLog.h"
#include "platform/security/Accounts.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <cstdio>
#include <syslog.h>
#include <unistd.h>
#include <utility>

namespace {

// A refused line as the log shows it: control characters as "\xNN", so a
// NUL does not cut the line short and no character acts on the log.
std::string Shown(const std::string& line)
{
    std::string shown;
    for (unsigned char c : line) {
        if (IsControlCharacter(c)) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown.push_back(char(c));
        }
    }
    return shown;
}

} // namespace

CListRemover::CListRemover(AuthorizationRef authorization, std::string tool)
    : mAuthorization(authorization), mTool(std::move(tool))
{
    using namespace platform::security;
    mOwners.administrator = AdministratorAccount();
    mOwners.administrators = AdministratorsGroup();
    // Without a known authorizing user, only the administrator is trusted.
    mOwners.authorizer = mOwners.administrator;
    AuthorizingUser(authorization, mOwners.authorizer);
}

void CListRemover::AddListed(const std::string& listPath, bool expandHome)
{
    CRemovalList list(listPath, mOwners);
    if (!list.IsOpen()) {
        NSLog("Could not open %s: %s", listPath.c_str(), list.Problem().c_str());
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
        std::string path;
        if ((expandHome && !ExpandHome(line, refusal)) || (refusal = RemovalRefusal(line, path))) {
            NSLog("Not removing '%s': %s", Shown(line).c_str(), refusal);
            continue;
        }
        mPaths.push_back(path);
    }
}

void CListRemover::RemoveAdded()
{
    // Each removal runs on its own, and a start needs the tool: the path
    // that holds it is removed once every other removal has started (each
    // start returns once its tool runs).
    std::stable_partition(mPaths.begin(), mPaths.end(), [this](const std::string& path) {
        return !PathHolds(path, mTool);
    });
    for (size_t i = 0; i < mPaths.size(); ++i) {
        ReachRemovalPoint(RemovalPoint::PathStarts, mPaths[i]);
        if (!ToolIsTrusted(mPaths.size() - i))
            break;
        Remove(mPaths[i]);
    }
    mPaths.clear();
}

bool CListRemover::ToolIsTrusted(size_t notStarted) const
{
    // A tool that is not there cannot run: its start fails, and is logged,
    // as any start that fails.
    std::string problem;
    bool missing = false;
    const int descriptor = OpenTrustedFile(mTool, mOwners, problem, &missing);
    if (missing)
        return true;
    if (descriptor < 0) {
        NSLog("Not starting %s as administrator: %s; %zu paths not removed", mTool.c_str(), problem.c_str(),
              notStarted);
        return false;
    }
    ::close(descriptor);
    return true;
}

void CListRemover::Remove(const std::string& path)
{
    platform::log::Writef(platform::log::Channel::Console, LOG_INFO, "Removing: '%s'\n", path.c_str());
    // One argument, the path as judged, and no shell: the tool walks to what
    // was checked again, as the administrator, and goes no other way.
    std::string target = path;
    char* arguments[] = {target.data(), nullptr};
    OSStatus status = AuthorizationExecuteWithPrivileges(mAuthorization, mTool.c_str(), kAuthorizationFlagDefaults,
                                                         arguments, nullptr);
    if (status != errAuthorizationSuccess)
        NSLog("Could not execute script with auth rights.  Got error %ld", long(status));
}
