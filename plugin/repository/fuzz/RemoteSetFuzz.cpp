// libFuzzer target: any bytes as a remote set file. The reader must stay
// inside the image, and a set that was read must write and read back with
// the same items.
#include "platform/system/testing/FuzzInput.h"
#include "plugin/repository/RemoteSetFile.h"

#include <cstdlib>
#include <cstring>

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
    const platform::test::FuzzInput image(data, size);
    CMidiMemoryQueue set;
    if (!CRemoteSetFile::ReadImage(image.data(), image.size(), set))
        return 0;
    const std::vector<uint8_t> written = CRemoteSetFile::WriteImage(set);
    CMidiMemoryQueue reread;
    if (!CRemoteSetFile::ReadImage(written.data(), written.size(), reread) || !Same(set, reread))
        std::abort();
    return 0;
}
