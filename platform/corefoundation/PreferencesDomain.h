#pragma once
// One preferences domain: the values of one XML property-list file, read
// when the file changed on disk, with this process's changes kept apart
// until they are synchronised. Synchronising merges them into what is on
// disk under an exclusive lock on a lock file beside it, so two processes
// writing the same domain lose neither's keys. Internal to the stand-in;
// the caller serialises calls.
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFPropertyList.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace platform::cf {

class PreferencesDomain {
public:
    // `macPath`: the domain's file; `writable`: whether this process may
    // write it (false for domains that are only searched).
    PreferencesDomain(std::string macPath, bool writable);
    ~PreferencesDomain();
    PreferencesDomain(const PreferencesDomain&) = delete;
    PreferencesDomain& operator=(const PreferencesDomain&) = delete;

    // The value (retained for the caller) or null.
    [[nodiscard]] CFPropertyListRef Copy(CFStringRef key);
    // Keeps a change (null removes the key) until Synchronize.
    void Set(CFStringRef key, CFPropertyListRef value);
    // Writes the kept changes (when there are any) and re-reads the file.
    [[nodiscard]] bool Synchronize();

private:
    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modifiedNs = 0;
        bool operator==(const Identity&) const = default;
    };
    // Reads the file when it is not the one last read. False only for a
    // read error (a missing file is an empty domain).
    [[nodiscard]] bool Refresh();
    // Reads the file into `values`; a damaged file is logged, moved aside
    // when `setAside`, and reads as empty.
    [[nodiscard]] bool Load(CFMutableDictionaryRef values, Identity& identity, bool setAside);
    std::string LockPath() const { return mPath + ".lock"; }

    std::string mPath;
    bool mWritable;
    bool mLoaded = false;
    Identity mIdentity;
    CFMutableDictionaryRef mValues;  // as last read from disk
    CFMutableDictionaryRef mChanged; // kept values
    CFMutableDictionaryRef mRemoved; // kept removals (value: true)
};

} // namespace platform::cf
