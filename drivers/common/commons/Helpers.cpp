// Free helpers of the commons: the system release, stream bandwidth, Varnak
// frame packing and the volume curves.
#include "drivers/common/commons/JvAudioPluginClassCommons.h"

#include "platform/system/DarwinRelease.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include "drivers/common/BuildNamespace.h"

// Stateless helpers whose results depend on their arguments, apart from the release query, which
// parses the platform's release text. The two frame functions work in place and mirror each other:
// one closes the gaps of unused channels, the other opens them again. The volume functions convert
// between gain, decibels and a 0 to 1 scalar, with decibels as the common step.
TALVO_DRIVER_BEGIN

int GetMacOSRelease()
{
    // The whole leading number of the release text ("19.6.0" -> 19,
    // "20.1.0" -> 20), so releases from 20 on are not read as 10 to 19.
    const char* release = platform::darwin::Release();
    int major = 0;
    int digits = 0;
    for (; release && digits < 3 && std::isdigit(static_cast<unsigned char>(release[digits])); ++digits)
        major = major * 10 + (release[digits] - '0');
    // A null release leaves digits at 0, so the test stops before reading the text. A fourth digit
    // also ends here with 0.
    if (digits == 0 || (release[digits] != '.' && release[digits] != 0))
        return 0;
    return major;
}

int calcBW(int rateIndex, int depthIndex, int channelIndex)
{
    static constexpr int kBytesPerSample[] = {2, 3, 3, 4};
    static constexpr int kSamplesPerMs[] = {32, 45, 48, 89, 96, 177, 192};
    if (rateIndex < 0 || rateIndex > 6 || depthIndex < 0 || depthIndex > 3)
        return 800;
    // Indices 2, 3 and 1 give 4 * 2 * 48 = 384.
    return kBytesPerSample[depthIndex] * (channelIndex + 1) * kSamplesPerMs[rateIndex];
}

void packVarnakOutput(int32_t* frames, int channels, int frameCount, const bool* used, int bytesPerSample)
{
    if (!frames || !used || channels <= 0 || frameCount <= 0 || bytesPerSample <= 0 || bytesPerSample > 4)
        return;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(frames);
    const size_t stride = size_t(channels) * size_t(bytesPerSample);
    for (int f = 0; f < frameCount; ++f) {
        uint8_t* frame = bytes + size_t(f) * stride;
        size_t packed = 0;
        for (int c = 0; c < channels; ++c) {
            if (!used[c])
                continue;
            // Ascending order keeps the target at or below the source, so no unread sample is
            // overwritten. With channels 0 and 2 of three used, slot 2 moves to slot 1 and slot 2
            // is zeroed.
            std::memmove(frame + packed, frame + size_t(c) * size_t(bytesPerSample), size_t(bytesPerSample));
            packed += size_t(bytesPerSample);
        }
        std::memset(frame + packed, 0, stride - packed);
    }
}

void unpackVarnakInput(int32_t* frames, int channels, int frameCount, const bool* used)
{
    if (!frames || !used || channels <= 0 || channels > 32 || frameCount <= 0)
        return;
    int32_t packed[32];
    for (int f = 0; f < frameCount; ++f) {
        int32_t* frame = frames + size_t(f) * size_t(channels);
        // Spreading moves samples upwards, so reading from a copy keeps later ones intact.
        std::memcpy(packed, frame, sizeof(int32_t) * size_t(channels));
        int next = 0;
        for (int c = 0; c < channels; ++c)
            frame[c] = used[c] ? packed[next++] : 0;
    }
}

namespace {
constexpr float kVolumeRangeDB = 72.0f;
}

float volumeFloatToDB(float gain, int)
{
    if (gain == 1.0f)
        return 0.0f;
    // Keeps the division below from seeing zero.
    if (gain == 0.0f)
        return -kVolumeRangeDB;
    // Each halving of gain costs 6 dB: 0.5 gives -6.
    const float db = 6.0f * std::log(1.0f / gain) / std::log(2.0f);
    return -std::fmin(db, kVolumeRangeDB);
}

float volumeFloatToScalar(float gain, int)
{
    return volumeFloatToDB(gain) / kVolumeRangeDB + 1.0f;
}

float volumeScalarToDB(float scalar, int)
{
    if (scalar == 1.0f)
        return 0.0f;
    return (scalar - 1.0f) * kVolumeRangeDB;
}

float volumeScalarToFloat(float scalar, int)
{
    const float x = volumeScalarToDB(scalar) / 6.0f;
    // The bottom of the range becomes true silence instead of 2^-12.
    if (x <= -12.0f)
        return 0.0f;
    return std::exp2(x);
}

TALVO_DRIVER_END
