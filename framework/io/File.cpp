#include "framework/io/File.h"

#include "framework/io/Path.h"
#include "platform/system/FileRoot.h"

#include <sys/stat.h>

namespace Morvex::IO {
namespace {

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
    }
    return nullptr;
}

} // namespace

// The owner of a file opened here asks IsOpen.
File::File(const char* path, Mode mode) { (void)Open(path, mode); }

File::~File() { CloseUnasked(); }

void File::CloseUnasked() { (void)Close(); }

bool File::Open(const char* path, Mode mode)
{
    CloseUnasked();
    char native[255];
    const char* streamMode = StreamMode(mode);
    mOpen = streamMode && Path::ConvertToNativePath(native, path, sizeof(native)) &&
            (mStream = platform::fs::fopen(native, streamMode)) != nullptr;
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
    char native[512];
    struct ::stat st {};
    if (!Path::ConvertToNativePath(native, path, sizeof(native)) || platform::fs::stat(native, &st) != 0)
        return 0;
    return static_cast<std::size_t>(st.st_size);
}

bool File::Exists(const char* path)
{
    char native[255];
    struct ::stat st {};
    return Path::ConvertToNativePath(native, path, sizeof(native)) && platform::fs::stat(native, &st) == 0;
}

} // namespace Morvex::IO
