/*
 * Makes a host folder under /tmp, points the file layer and HOME at it, and undoes both on
 * destruction. The public constructors differ in how they name the folder; the private one they
 * delegate to saves the old state before changing it. That state belongs to the whole process, so
 * nested roots must end in reverse order.
 */
#include "platform/system/testing/TempRoot.h"
#include "platform/system/testing/SetupStep.h"
#include "platform/system/FileRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::test {

namespace {
std::string FreshFolder()
{
    char pattern[] = "/tmp/talvo-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made)
        std::abort();
    return made;
}

std::string ProcessFolder()
{
    const std::string folder = "/tmp/talvo-test-p" + std::to_string(::getpid());
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    // False for a folder that already exists as well as for an error, so leftovers that could not
    // be removed stop the program.
    if (!std::filesystem::create_directory(folder, ec))
        std::abort();
    return folder;
}
} // namespace

TempRoot::TempRoot(const char* home) : TempRoot(FreshFolder(), home) {}

TempRoot::TempRoot(SamePathInProcess, const char* home) : TempRoot(ProcessFolder(), home) {}

TempRoot::TempRoot(std::string folder, const char* home) : mHost(std::move(folder))
{
    // "/tmp/talvo-test-p123" gives "p123".
    mTag = mHost.substr(mHost.rfind('-') + 1);
    mPreviousRoot = fs::Root();
    mPreviousCaseSensitive = fs::CaseSensitive();
    mPreviousVolumes = fs::Volumes();
    fs::SetVolumes({});
    mPreviousUmask = ::umask(022);
    if (const char* h = std::getenv("HOME")) {
        mHadHome = true;
        mPreviousHome = h;
    }
    // Must come before MakeFolders, which would otherwise make the home folder below the previous
    // root.
    fs::SetRoot(mHost);
    ::setenv("HOME", home, 1);
    platform::test::RequireStep(fs::MakeFolders(home), "MakeFolders");
    platform::test::RequireStep(fs::MakeFolders("/tmp"), "MakeFolders");
}

TempRoot::~TempRoot()
{
    fs::SetRoot(mPreviousRoot);
    fs::SetCaseSensitive(mPreviousCaseSensitive);
    fs::SetVolumes(mPreviousVolumes);
    ::umask(mPreviousUmask);
    if (mHadHome)
        ::setenv("HOME", mPreviousHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(mHost, ec);
}

bool TempRoot::WriteFile(const std::string& macPath, const std::string& bytes) const
{
    std::filesystem::path p(Host(macPath));
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

std::string TempRoot::MakeFolderOfLength(size_t length, const std::string& top) const
{
    std::string folder = top;
    while (folder.size() < length) {
        // The 1 is the slash. From "/deep" to length 300, left is 294: a name of 250 brings the
        // path to 256, then one of 43 to 300. To length 257, left is 251, and a name of 250 would
        // leave room for a slash alone; 200 is taken instead, then 50.
        const size_t left = length - folder.size() - 1;
        // The last name never shorter than one byte.
        const size_t name = left > 250 ? (left - 250 < 2 ? 200 : 250) : left;
        folder += "/" + std::string(name, char('a' + folder.size() % 26));
    }
    return fs::MakeFolders(folder) ? folder : std::string();
}

std::string TempRoot::ReadFile(const std::string& macPath) const
{
    std::ifstream in(Host(macPath), std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    ss << in.rdbuf();
    return ss.str();
}

} // namespace platform::test
