#pragma once
// Test support: a fresh temporary folder used as the file-system root for the
// lifetime of the object, with HOME set to a user folder below it. Removed
// with everything in it afterwards.
#include <string>

namespace platform::test {

class TempRoot {
public:
    explicit TempRoot(const char* home = "/Users/tester");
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

private:
    std::string mHost;
    std::string mTag;
    std::string mPreviousRoot;
    std::string mPreviousHome;
    bool mHadHome = false;
};

} // namespace platform::test
