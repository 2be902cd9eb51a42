#pragma once
// Two small helpers of the framework.
#include <cstddef>

namespace Morvex::Utils {

// a when a < b, else b (b on a tie).
template <typename T>
const T& Min(const T& a, const T& b)
{
    return a < b ? a : b;
}

// True when bytes begin with the characters of signature (its terminator is
// not compared); an empty signature matches. The buffer must hold at least as
// many bytes as the signature; the bounded form checks that itself.
bool IsSignature(const char* signature, const void* bytes);
bool IsSignature(const char* signature, const void* bytes, std::size_t size);

} // namespace Morvex::Utils
