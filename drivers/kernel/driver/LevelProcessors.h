#pragma once
// The level meters of the audio stream. A level processor looks at one frame
// of N little-endian 32-bit samples and raises levels[c] to the magnitude of
// the top byte of sample c (computed in 8 bits, so 0x80 never raises a
// level). The streaming code passes the first frame of each transfer or
// packet; EJV_ReadLevelInfo reads and clears the record.
#include "drivers/kernel/support/KernelNamespace.h"

#include <cstddef>
#include <cstdint>

TALVO_KERNEL_BEGIN

#pragma pack(push, 1)
struct JV_LevelInfo {
    int8_t inputLevels[32];
    int8_t outputLevels[32];
};
#pragma pack(pop)
static_assert(sizeof(JV_LevelInfo) == 64);
static_assert(offsetof(JV_LevelInfo, outputLevels) == 32);

using LevelProcessor = void (*)(char* levels, const char* frame);

void LevelProcessor2CH(char* levels, const char* frame);
void LevelProcessor4CH(char* levels, const char* frame);
void LevelProcessor6CH(char* levels, const char* frame);
void LevelProcessor8CH(char* levels, const char* frame);
void LevelProcessor10CH(char* levels, const char* frame);
void LevelProcessor16CH(char* levels, const char* frame);
void LevelProcessor18CH(char* levels, const char* frame);

// The processor of `channels` channels, null for a count without one.
LevelProcessor levelProcessorFor(uint32_t channels);

TALVO_KERNEL_END
