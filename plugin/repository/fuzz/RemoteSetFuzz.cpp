// libFuzzer target: any bytes as a remote set file. The reader must stay
// inside the image, and a set that was read must write and read back with
// the same items.
#include "platform/system/Log.h"
#include "plugin/repository/RemoteSetFile.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

bool Same(const CMidiMemoryQueue& a, const CMidiMemoryQueue& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a.getItemSize(i) != b.getItemSize(i) || std::memcmp(a.getItem(i), b.getItem(i), a.getItemSize(i)) != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (platform::log::SetSink(platform::log::Sink::None), true);
    (void)quiet;
    // An exact-size copy, so that a read past the end is caught.
    std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(image.get(), data, size);
    CMidiMemoryQueue set;
    if (!CRemoteSetFile::ReadImage(image.get(), size, set))
        return 0;
    const std::vector<uint8_t> written = CRemoteSetFile::WriteImage(set);
    CMidiMemoryQueue reread;
    if (!CRemoteSetFile::ReadImage(written.data(), written.size(), reread) || !Same(set, reread))
        std::abort();
    return 0;
}
