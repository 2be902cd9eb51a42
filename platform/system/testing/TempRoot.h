#pragma once
// Test support: a fresh temporary folder used as the file-system root for the
// lifetime of the object, with HOME set to a user folder below it. Removed
// with everything in it afterwards; whether its volume tells names apart by
// their case (platform::fs::SetCaseSensitive) and its other volumes
// (platform::fs::SetVolumes, none in a fresh root) go back to what they
// were. While it lives, files and folders are made as a system's installer
// makes them, writable by their owner alone (umask 022, whatever the
// user's), so a test's tree does not depend on who runs it.
#include "platform/system/FileRoot.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::test {

class TempRoot {
public:
    explicit TempRoot(const char* home = "/Users/tester");
    // A root at the same host path for every such root of the process (one
    // at a time), made fresh and removed as any other: for tests that load
    // code from below the root, as the process keeps the path it loaded a
    // shared object by, and the bundles found from it.
    struct SamePathInProcess {};
    TempRoot(SamePathInProcess, const char* home = "/Users/tester");
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& HostPath() const { return mHost; }
    // Host path of a macOS path below this root.
    std::string Host(const std::string& macPath) const { return mHost + macPath; }
    // A short name unique to this root, for IPC names tests make.
    const std::string& Tag() const { return mTag; }

    // Writes a file (creating its folders); the path is a macOS path.
    bool WriteFile(const std::string& macPath, const std::string& bytes) const;
    std::string ReadFile(const std::string& macPath) const;
    // Makes a folder of this root whose macOS path has `length` bytes (at
    // least 7), below `top` ("/deep"), its names of at most 250 bytes; its
    // path.
    std::string MakeFolderOfLength(size_t length, const std::string& top = "/deep") const;
    // The longest macOS path of this root's volume, its terminator counted
    // (pathconf's _PC_PATH_MAX).
    size_t PathLimit() const { return size_t(fs::pathconf("/", _PC_PATH_MAX)); }

private:
    TempRoot(std::string folder, const char* home);

    std::string mHost;
    std::string mTag;
    std::string mPreviousRoot;
    std::string mPreviousHome;
    bool mHadHome = false;
    bool mPreviousCaseSensitive = false;
    std::vector<fs::Volume> mPreviousVolumes;
    mode_t mPreviousUmask = 022;
};

} // namespace platform::test
