/*
 * Compares the start of a buffer with a signature, whose strlen sets how many bytes count.
 */
#include "framework/text/Utils.h"

#include <cstring>

namespace Morvex::Utils {

bool IsSignature(const char* signature, const void* bytes)
{
    return std::memcmp(signature, bytes, std::strlen(signature)) == 0;
}

bool IsSignature(const char* signature, const void* bytes, std::size_t size)
{
    const std::size_t length = std::strlen(signature);
    // Testing the length first keeps memcmp within size.
    return length <= size && std::memcmp(signature, bytes, length) == 0;
}

} // namespace Morvex::Utils
