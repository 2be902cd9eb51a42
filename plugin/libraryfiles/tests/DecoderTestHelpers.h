#pragma once
// Small helpers shared by the codec tests.
#include "plugin/libraryfiles/PatchLibraryDecoderBase.h"

#include <algorithm>
#include <memory>

namespace talvo::test {

inline PatchDescriptorList Descriptors(CPatchLibraryDecoderBase& decoder)
{
    PatchDescriptorList list;
    decoder.getPatchDescriptors(list);
    return list;
}

// An exact-size copy of an image, so that the sanitizer sees any read past it.
inline std::unique_ptr<uint8_t[]> ExactCopy(const std::vector<uint8_t>& image)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[image.empty() ? 1 : image.size()]);
    std::copy(image.begin(), image.end(), copy.get());
    return copy;
}

} // namespace talvo::test
