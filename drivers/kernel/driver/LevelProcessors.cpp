/*
 * Raises the peak level of each channel from one frame of 32-bit samples. levelProcessorFor picks
 * a function by channel count, and each of these functions runs the same template with its count
 * fixed at compile time.
 */
#include "drivers/kernel/driver/LevelProcessors.h"

#include <cstring>

TALVO_KERNEL_BEGIN

namespace {

// The levels are written by the streaming code while EJV_ReadLevelInfo
// copies and clears them: each byte is accessed atomically.
template <int N> void levelProcessor(char* levels, const char* frame)
{
    for (int c = 0; c < N; ++c) {
        uint32_t sample;
        // Copied with memcpy because a char pointer promises no 4-byte alignment for the sample.
        std::memcpy(&sample, frame + 4 * c, 4);
        // The top byte carries the sign: 0x40000000 gives 64, and 0xC0000000 gives -64, whose
        // magnitude is 64 too.
        int8_t top = int8_t(sample >> 24);
        int8_t magnitude = top < 0 ? int8_t(-top) : top; // -128 stays -128
        if (magnitude > int8_t(__atomic_load_n(&levels[c], __ATOMIC_RELAXED)))
            __atomic_store_n(&levels[c], char(magnitude), __ATOMIC_RELAXED);
    }
}

} // namespace

void LevelProcessor2CH(char* levels, const char* frame) { levelProcessor<2>(levels, frame); }
void LevelProcessor4CH(char* levels, const char* frame) { levelProcessor<4>(levels, frame); }
void LevelProcessor6CH(char* levels, const char* frame) { levelProcessor<6>(levels, frame); }
void LevelProcessor8CH(char* levels, const char* frame) { levelProcessor<8>(levels, frame); }
void LevelProcessor10CH(char* levels, const char* frame) { levelProcessor<10>(levels, frame); }
void LevelProcessor16CH(char* levels, const char* frame) { levelProcessor<16>(levels, frame); }
void LevelProcessor18CH(char* levels, const char* frame) { levelProcessor<18>(levels, frame); }

LevelProcessor levelProcessorFor(uint32_t channels)
{
    // A further count needs a wrapper above and a case here; 12, for example, yields null, which
    // must not be called.
    switch (channels) {
    case 2: return LevelProcessor2CH;
    case 4: return LevelProcessor4CH;
    case 6: return LevelProcessor6CH;
    case 8: return LevelProcessor8CH;
    case 10: return LevelProcessor10CH;
    case 16: return LevelProcessor16CH;
    case 18: return LevelProcessor18CH;
    default: return nullptr;
    }
}

TALVO_KERNEL_END
