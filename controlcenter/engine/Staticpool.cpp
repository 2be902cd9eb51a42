/*
 * Hands out copies of texts from one buffer by advancing a used count.
 */
#include "controlcenter/engine/Staticpool.h"

#include <cstring>

namespace Morvex::Utils {

Staticpool::Staticpool(unsigned long capacity)
    : mCapacity(capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity)),
      mBuffer(new char[mCapacity ? mCapacity : 1])
{
}

Staticpool::~Staticpool() { delete[] mBuffer; }

const char* Staticpool::Add(const char* text)
{
    if (!text)
        return nullptr;
    std::size_t need = std::strlen(text) + 1;
    // mUsed never exceeds mCapacity, so the subtraction cannot wrap; with 3 bytes left, "ab" still
    // fits.
    if (need > mCapacity - mUsed)
        return nullptr;
    char* copy = mBuffer + mUsed;
    std::memcpy(copy, text, need);
    mUsed += static_cast<uint32_t>(need);
    return copy;
}

} // namespace Morvex::Utils
