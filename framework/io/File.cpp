#include "framework/io/File.h"

#include "framework/io/Path.h"
#include "platform/system/FileRoot.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "platform/system/Log.h"

namespace Morvex::IO {
namespace {

constexpr std::size_t kNativePathBytes = Path::kNativeSize;

const char* StreamMode(File::Mode mode)
{
    switch (mode) {
    case File::kModeRead:
        return "rb";
    case File::kModeWrite:
        return "wb";
    case File::kModeAppend:
        return "ab";
    case File::kModeCreate:
        return "wbx";
    case File::kModeAppendOwn:
        return "ab";
    }
    return nullptr;
}

// Opens an appending stream on a plain file of this user with no other name,
// never through a link at its name.
std::FILE* OpenOwnForAppending(const char* native)
{
    const int fd = platform::fs::open(native, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    struct ::stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "ab");
    if (!stream)
        ::close(fd);
    return stream;
}

// "<name>.<pid>.<n>.new": the process that was writing `name` into the
// entry, or -1 when the entry is none of those.
long WriterOf(const std::string& entry, const std::string& name)
{
    const std::string tail = ".new";
    if (entry.size() <= name.size() + 1 + tail.size() || entry.compare(0, name.size() + 1, name + ".") != 0 ||
        entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    const std::string middle = entry.substr(name.size() + 1, entry.size() - name.size() - 1 - tail.size());
    const size_t dot = middle.find('.');
    const auto digits = [](const std::string& text) {
        return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (dot == std::string::npos || !digits(middle.substr(0, dot)) || !digits(middle.substr(dot + 1)))
        return -1;
    return std::stol(middle.substr(0, dot));
}

} // namespace

// The owner of a file opened here asks IsOpen.
File::File(const char* path, Mode mode) { (void)Open(path, mode); }

File::~File() { CloseUnasked(); }

void File::CloseUnasked() { (void)Close(); }

bool File::Open(const char* path, Mode mode)
{
    // The file open before, if any, is closed first.
    if (mStream)
        platform::log::LogIfFailed(Close(), "closing the file open before");
    mOpen = false;
    char native[kNativePathBytes];
    const char* streamMode = StreamMode(mode);
    if (streamMode && Path::ConvertToNativePath(native, path, sizeof(native)))
        mStream = mode == kModeAppendOwn ? OpenOwnForAppending(native) : platform::fs::fopen(native, streamMode);
    mOpen = mStream != nullptr;
    return mOpen;
}

std::size_t File::Read(void* buffer, std::size_t n)
{
    return mStream ? std::fread(buffer, 1, n, mStream) : 0;
}

bool File::Write(const void* buffer, std::size_t n)
{
    return mStream && std::fwrite(buffer, 1, n, mStream) == n;
}

bool File::Close()
{
    mOpen = false;
    if (!mStream)
        return false;
    const bool closed = std::fclose(mStream) == 0;
    mStream = nullptr;
    return closed;
}

std::size_t File::GetSize(const char* path)
{
    char native[kNativePathBytes];
    struct ::stat st {};
    if (!Path::ConvertToNativePath(native, path, sizeof(native)) || platform::fs::stat(native, &st) != 0)
        return 0;
    return static_cast<std::size_t>(st.st_size);
}

bool File::Exists(const char* path)
{
    char native[kNativePathBytes];
    struct ::stat st {};
    return Path::ConvertToNativePath(native, path, sizeof(native)) && platform::fs::stat(native, &st) == 0;
}

bool File::ReplaceWhole(const char* path, const void* bytes, std::size_t n)
{
    char native[kNativePathBytes];
    if (!Path::ConvertToNativePath(native, path, sizeof(native)))
        return false;
    const std::string target = native;
    const size_t slash = target.rfind('/');
    const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
    RemoveLeftovers(slash == std::string::npos ? "." : target.substr(0, slash),
                    [&](const std::string& entry) { return WriterOf(entry, name); }, false);
    static std::atomic<unsigned> sequence{0};
    const std::string temporary =
        target + "." + std::to_string(::getpid()) + "." + std::to_string(sequence++ % 1000000000u) + ".new";
    // The file it replaces keeps its mode, and its owner and group as far as
    // this process may give them: made through this process's umask, a
    // private file came out readable to others and a file others read came
    // out closed to them. A new file is made through the umask as any other.
    struct ::stat old {};
    const bool existed = platform::fs::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    File file;
    if (!file.Open(temporary.c_str(), kModeCreate))
        return false;
    const int fd = ::fileno(file.mStream);
    bool written = file.Write(bytes, n) && std::fflush(file.mStream) == 0;
    if (written && existed) {
        written = ::fchmod(fd, old.st_mode & 07777) == 0;
        if (written && ::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    written = written && ::fsync(fd) == 0;
    written = file.Close() && written;
    written = written && platform::fs::rename(temporary.c_str(), target.c_str()) == 0;
    if (!written)
        platform::fs::unlink(temporary.c_str());
    return written;
}

void File::RemoveLeftovers(const std::string& folder, const std::function<long(const std::string&)>& writerOf,
                           bool mineToo)
{
    DIR* dir = platform::fs::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> left;
    while (const dirent* entry = ::readdir(dir)) {
        const long writer = writerOf(entry->d_name);
        if (writer > 0 && ((mineToo && writer == ::getpid()) || (::kill(pid_t(writer), 0) != 0 && errno == ESRCH)))
            left.push_back(folder + "/" + entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& path : left)
        platform::fs::unlink(path.c_str());
}

} // namespace Morvex::IO
