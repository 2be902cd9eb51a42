#pragma once
// The implementations behind the ordered PCM coders (the byte-swapped,
// channel-swapped and interleaving ones of PcmWireLayouts.h): the plain loops,
// a vector path for processors with AVX2 and a wide one for processors with
// AVX-512 byte permutes (x86-64 only). Each entry
// converts whole frames of its layout; the public coders (PcmCoders.h) check
// the byte count and call through the table chosen once at start-up. All
// tables give bit-identical results (PcmCoderPathsTest compares them).
//
// Real-time safe: no allocation, no lock, no logging.
#include "drivers/kernel/streaming/PcmWireLayouts.h"

#include <cstdint>

using PcmFrameDecoder = void (*)(int32_t* samples, const uint8_t* wire, uint32_t frames);
using PcmFrameEncoder = void (*)(uint8_t* wire, const int32_t* samples, uint32_t frames);

struct PcmCoderPaths {
    const char* name;
#define TALVO_PCM_PATH_DECODER(name, ...) PcmFrameDecoder name;
#define TALVO_PCM_PATH_ENCODER(name, ...) PcmFrameEncoder name;
    TALVO_PCM_ORDERED_DECODERS(TALVO_PCM_PATH_DECODER)
    TALVO_PCM_ORDERED_ENCODERS(TALVO_PCM_PATH_ENCODER)
#undef TALVO_PCM_PATH_DECODER
#undef TALVO_PCM_PATH_ENCODER
};

// The portable loops.
const PcmCoderPaths& plainPcmCoderPaths();
// The vector path, or null where the processor (or the build) has none.
const PcmCoderPaths* vectorPcmCoderPaths();
// The wide vector path (AVX-512 byte permutes), or null where there is none.
const PcmCoderPaths* wideVectorPcmCoderPaths();
// The table the public coders use: the widest path there is.
const PcmCoderPaths& activePcmCoderPaths();
