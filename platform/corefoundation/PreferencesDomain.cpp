/*
 * Serves one domain's keys from an in-memory copy of its file, with this process's unsaved edits
 * laid on top. Copy looks at the kept removals, then the kept values, then the file's copy, which
 * Refresh reloads when the file's identity changed. Set edits only the two kept dictionaries.
 * Synchronize takes the lock, loads the file afresh, applies the edits and replaces the file; only
 * after a successful write does it adopt the merged dictionary and clear the edits.
 */
#include "platform/corefoundation/PreferencesDomain.h"

#include "platform/corefoundation/CFData.h"
#include "platform/corefoundation/CFNumber.h"
#include "platform/corefoundation/CFObject.h"
#include "platform/corefoundation/CFString.h"
#include "platform/corefoundation/FileReplace.h"
#include "platform/system/FileRoot.h"
#include "platform/system/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

using platform::log::Channel;

namespace platform::cf {
namespace {

[[nodiscard]] CFMutableDictionaryRef NewDictionary()
{
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// Applier callback whose context is the target dictionary; a key already there gets the new value.
void CopyInto(const void* key, const void* value, void* target)
{
    CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(target), key, value);
}

void RemoveFrom(const void* key, const void*, void* target)
{
    CFDictionaryRemoveValue(static_cast<CFMutableDictionaryRef>(target), key);
}

// Holds an exclusive flock on a lock file for its lifetime.
class FileLock {
public:
    // Blocks until another holder lets go. If the open or the flock fails, mFd is -1, so callers
    // must ask Held before relying on the lock.
    explicit FileLock(const std::string& macPath)
        : mFd(fs::open(macPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (mFd < 0)
            return;
        while (::flock(mFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(mFd);
                mFd = -1;
                return;
            }
        }
    }
    ~FileLock()
    {
        if (mFd >= 0)
            ::close(mFd); // closing drops the lock
    }
    // A copy would close the same descriptor twice and drop the lock early.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return mFd >= 0; }

private:
    int mFd;
};

// A template because Identity is private to PreferencesDomain: its members pass the type in. The
// time is in nanoseconds, so 2 s and 5 ns become 2000000005.
template <class Identity>
Identity IdentityOf(const struct stat& st)
{
    return Identity{true, st.st_dev, st.st_ino, st.st_size,
                    int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

} // namespace

PreferencesDomain::PreferencesDomain(std::string macPath, bool writable)
    : mPath(std::move(macPath)), mWritable(writable), mValues(NewDictionary()), mChanged(NewDictionary()),
      mRemoved(NewDictionary())
{
}

PreferencesDomain::~PreferencesDomain()
{
    CFRelease(mValues);
    CFRelease(mChanged);
    CFRelease(mRemoved);
}

// True means the values can be used, and written back when setAside was asked: the file was
// loaded, is missing, or is damaged and counts as empty. False means a read error, or a damaged
// file that could not be moved. The dictionary is emptied first in each case.
bool PreferencesDomain::Load(CFMutableDictionaryRef values, Identity& identity, bool setAside)
{
    CFDictionaryRemoveAllValues(values);
    identity = Identity{};
    std::string bytes;
    struct stat st {};
    const int error = file::Read(mPath, bytes, &st);
    // The identity stays at its default, which Refresh finds equal for as long as the file is
    // missing.
    if (error == ENOENT)
        return true;
    if (error) {
        log::Writef(Channel::System, LOG_ERR, "CFPreferences: cannot read %s: %s", mPath.c_str(), std::strerror(error));
        return false;
    }
    // Set before parsing, so a damaged file read as empty is not parsed and logged again until it
    // changes.
    identity = IdentityOf<Identity>(st);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
    CFErrorRef why = nullptr;
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, &why);
    CFRelease(data);
    if (plist && CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
        CFDictionaryApplyFunction(static_cast<CFDictionaryRef>(plist), CopyInto, values);
        CFRelease(plist);
        return true;
    }
    // There is no error object when the parse succeeded but gave, say, an array.
    std::string reason = why ? Describe(why) : "the top level is not a dictionary";
    if (plist)
        CFRelease(plist);
    if (why)
        CFRelease(why);
    if (setAside) {
        // Keep the damaged file for inspection rather than writing over it,
        // under a name of its own (a file set aside before is kept), the
        // link that leads to it kept.
        const std::string aside = file::SetAside(mPath, ".damaged");
        // The path no longer names the file that was read.
        identity = Identity{};
        if (aside.empty()) {
            log::Writef(Channel::System, LOG_ERR, "CFPreferences: %s is damaged (%s) and cannot be set aside: %s",
                        mPath.c_str(), reason.c_str(), std::strerror(errno));
            return false; // never written over
        }
        log::Writef(Channel::System, LOG_ERR, "CFPreferences: %s is damaged (%s); moved to %s", mPath.c_str(),
                    reason.c_str(), aside.c_str());
    } else {
        log::Writef(Channel::System, LOG_ERR, "CFPreferences: %s is damaged (%s); read as empty", mPath.c_str(),
                    reason.c_str());
    }
    return true;
}

bool PreferencesDomain::Refresh()
{
    struct stat st {};
    Identity now;
    if (fs::stat(mPath.c_str(), &st) == 0)
        now = IdentityOf<Identity>(st);
    // After a failed read mLoaded is false, so the next call tries again even if the identity
    // looks the same.
    if (mLoaded && now == mIdentity)
        return true;
    mLoaded = Load(mValues, mIdentity, false);
    return mLoaded;
}

CFPropertyListRef PreferencesDomain::Copy(CFStringRef key)
{
    // A kept removal hides the value still on disk.
    if (CFDictionaryContainsKey(mRemoved, key))
        return nullptr;
    if (const void* value = CFDictionaryGetValue(mChanged, key))
        return CFRetain(value);
    // A failed refresh leaves mValues empty, so the lookup below then gives null.
    platform::log::LogIfFailed(Refresh(), "Refresh");
    const void* value = CFDictionaryGetValue(mValues, key);
    return value ? CFRetain(value) : nullptr;
}

void PreferencesDomain::Set(CFStringRef key, CFPropertyListRef value)
{
    if (value) {
        // A key stands in at most one of the two kept dictionaries, so the latest Set for it wins.
        CFDictionaryRemoveValue(mRemoved, key);
        CFDictionarySetValue(mChanged, key, value);
    } else {
        CFDictionaryRemoveValue(mChanged, key);
        CFDictionarySetValue(mRemoved, key, kCFBooleanTrue);
    }
}

bool PreferencesDomain::Synchronize()
{
    const bool pending = CFDictionaryGetCount(mChanged) + CFDictionaryGetCount(mRemoved) > 0;
    if (!pending || !mWritable) {
        // Forces a re-read even when the identity looks unchanged. In a domain that is not
        // writable, the kept edits stay and go on overriding the file.
        mLoaded = false;
        return Refresh();
    }
    if (!fs::MakeFolders(FolderOf(mPath))) {
        log::Writef(Channel::System, LOG_ERR, "CFPreferences: cannot make the folder of %s", mPath.c_str());
        return false;
    }
    // The lock needs a file of its own: Replace renames a new inode over the data file, and a lock
    // on the old inode would not hold out a process that opens the new one. It is held until this
    // function returns.
    FileLock lock(LockPath());
    if (!lock.Held()) {
        log::Writef(Channel::System, LOG_ERR, "CFPreferences: cannot lock %s: %s", mPath.c_str(),
                    std::strerror(errno));
        return false;
    }
    // Merge into what is on disk now: another process may have written since.
    CFMutableDictionaryRef merged = NewDictionary();
    Identity identity;
    // Since a write follows, a damaged file must be moved away first; if that or the read fails,
    // nothing is written.
    if (!Load(merged, identity, true)) {
        CFRelease(merged);
        return false;
    }
    // No key is in both dictionaries, so the order of these two steps does not change the result.
    CFDictionaryApplyFunction(mRemoved, RemoveFrom, merged);
    CFDictionaryApplyFunction(mChanged, CopyInto, merged);
    CFErrorRef why = nullptr;
    CFDataRef data = CFPropertyListCreateData(nullptr, merged, kCFPropertyListXMLFormat_v1_0, 0, &why);
    // Stands as the error when no data could be made.
    int error = EINVAL;
    if (data) {
        error = file::Replace(
            mPath, std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data))),
            0600);
        CFRelease(data);
    }
    if (error) {
        log::Writef(Channel::System, LOG_ERR, "CFPreferences: cannot write %s: %s", mPath.c_str(),
                    why ? Describe(why).c_str() : std::strerror(error));
        if (why)
            CFRelease(why);
        CFRelease(merged);
        return false; // the changes stay kept for a later attempt
    }
    // The reference to merged passes to mValues, so it is not released here.
    CFRelease(mValues);
    mValues = merged;
    CFDictionaryRemoveAllValues(mChanged);
    CFDictionaryRemoveAllValues(mRemoved);
    // Records this write's own identity while the lock is held, so the next Refresh need not load
    // the file again.
    struct stat st {};
    mLoaded = fs::stat(mPath.c_str(), &st) == 0;
    mIdentity = mLoaded ? IdentityOf<Identity>(st) : Identity{};
    return true;
}

} // namespace platform::cf
