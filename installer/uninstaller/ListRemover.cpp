#include "installer/uninstaller/ListRemover.h"
#include "installer/uninstaller/RemovalList.h"
#include "installer/uninstaller/RemovalPath.h"
#include "installer/uninstaller/RemovalSeam.h"
#include "platform/cocoa/NSLog.h"
#include "platform/security/Accounts.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <utility>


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

// "~" names the home folder of the user who runs the uninstaller, as HOME
// tells, and HOME is that user's to set. When another account gave the
// administrator's rights, a HOME naming someone else's home folder would
// have that user's listed files removed with rights that user never gave:
// HOME must then be the running user's own home folder as the accounts
// record it (the same folder, by identity). A user who authorized their own
// run could remove those files anyway.
const char* CListRemover::HomeRefusal() const
{
    if (mOwners.authorizer == ::getuid())
        return nullptr;
    std::string recorded;
    const char* home = std::getenv("HOME");
    if (!home || !platform::security::HomeFolder(::getuid(), recorded))
        return "the home folder of the user running the uninstaller is not known";
    struct stat told, own;
    if (home[0] != '/' || platform::fs::stat(home, &told) != 0 || platform::fs::stat(recorded.c_str(), &own) != 0 ||
        told.st_dev != own.st_dev || told.st_ino != own.st_ino)
        return "HOME is not the home folder of the user running the uninstaller";
    return nullptr;
}

void CListRemover::NotDoing(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    NSLog("%s", line);
    mNotDone.emplace_back(line);
}

void CListRemover::AddListed(const std::string& listPath, bool expandHome)
{
    CRemovalList list(listPath, mOwners);
    if (!list.IsOpen()) {
        NotDoing("Could not open %s: %s", listPath.c_str(), list.Problem().c_str());
        return;
    }
    const char* homeRefusal = expandHome ? HomeRefusal() : nullptr;
    std::string line;
    for (CRemovalList::Read read; (read = list.Next(line)) != CRemovalList::Read::End;) {
        if (read == CRemovalList::Read::TooLong) {
            NotDoing("Not removing a line of %s: longer than %zu characters", listPath.c_str(),
                     kRemovalLineBuffer - 1);
            continue;
        }
        const char* refusal = homeRefusal && line.find('~') != std::string::npos ? homeRefusal : nullptr;
        std::string path;
        if (refusal || (expandHome && !ExpandHome(line, refusal)) || (refusal = RemovalRefusal(line, path))) {
            NotDoing("Not removing '%s': %s", ShownPath(line).c_str(), refusal);
            continue;
        }
        mPaths.push_back(path);
    }
}

// Whether the path is the tool or a folder on its way: by name, as the
// volumes compare names, or by identity (device and inode): a line may name
// the uninstaller's bundle by another way to the same folder (a second mount,
// the data volume's way), which a comparison of names does not see.
bool CListRemover::HoldsTheTool(const std::string& path, const std::vector<FileIdentity>& toolWay) const
{
    if (PathHolds(path, mTool))
        return true;
    struct stat st;
    if (platform::fs::lstat(path.c_str(), &st) != 0)
        return false;
    return std::any_of(toolWay.begin(), toolWay.end(),
                       [&](const FileIdentity& f) { return f.device == st.st_dev && f.inode == st.st_ino; });
}

// The tool and every folder on its way from the root, by identity.
std::vector<CListRemover::FileIdentity> CListRemover::ToolWay() const
{
    std::vector<FileIdentity> way;
    std::vector<std::string> names;
    if (!PathComponents(mTool, names))
        return way;
    std::string path;
    for (const std::string& name : names) {
        path += "/" + name;
        struct stat st;
        if (platform::fs::lstat(path.c_str(), &st) == 0)
            way.push_back({st.st_dev, st.st_ino});
    }
    return way;
}

void CListRemover::RemoveAdded()
{
    // Each removal runs on its own, and a start needs the tool: the path
    // that holds it is removed once every other removal has started (each
    // start returns once its tool runs).
    // Once something was not done, the paths that hold the tool (this
    // application's bundle, with its lists) are kept: the user is told, and
    // a later run, once the cause is mended, can still read the lists and
    // start the tool to do the rest.
    const std::vector<FileIdentity> toolWay = ToolWay();
    const auto holder = std::stable_partition(mPaths.begin(), mPaths.end(), [&](const std::string& path) {
        return !HoldsTheTool(path, toolWay);
    });
    for (auto path = mPaths.begin(); path != mPaths.end(); ++path) {
        if (path >= holder && !mNotDone.empty()) {
            for (; path != mPaths.end(); ++path)
                NotDoing("Not removing '%s': it holds the uninstaller, kept to run again", path->c_str());
            break;
        }
        ReachRemovalPoint(RemovalPoint::PathStarts, *path);
        if (!ToolIsTrusted(size_t(mPaths.end() - path)))
            break;
        Remove(*path);
    }
    mPaths.clear();
}

bool CListRemover::ToolIsTrusted(size_t notStarted)
{
    // A tool that is not there cannot run: its start fails, and is logged,
    // as any start that fails.
    std::string problem;
    bool missing = false;
    const int descriptor = OpenTrustedFile(mTool, mOwners, problem, &missing);
    if (missing)
        return true;
    if (descriptor < 0) {
        NotDoing("Not starting %s as administrator: %s; %zu paths not removed", mTool.c_str(), problem.c_str(),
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
        NotDoing("Could not execute script with auth rights.  Got error %ld", long(status));
}
