/*
 * Converts between packed PCM bytes and 32-bit samples in both directions. Most public coders
 * first reduce the byte count to whole units, then either run a common converter over all samples
 * or call an entry of the active path table for layouts with their own order. The plain table is
 * built here from the layout lists; it serves until the start-up choice is made and wherever no
 * vector path exists. The coders return a number of samples, not bytes.
 */
#include "drivers/kernel/streaming/PcmCoders.h"

#include "drivers/kernel/streaming/PcmCoderPaths.h"

#include "drivers/common/SampleConverters.h"
#include "platform/iokit/kernel/IOLib.h"


namespace {

using namespace pcmwire;

// kByte[i] is the position in the 32-bit sample that wire byte i fills, counted from the least
// significant. If kByte were {1, 2, 3}, wire bytes 0x11 0x22 0x33 would give 0x33221100; positions
// not listed stay 0.
template <class Format>
int32_t ReadSample(const uint8_t* wire)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < Format::kBytes; ++i)
        value |= uint32_t(wire[i]) << (8 * Format::kByte[i]);
    return int32_t(value);
}

// Picks the same positions out of the sample; those the format does not list are dropped without
// rounding.
template <class Format>
void WriteSample(int32_t sample, uint8_t* wire)
{
    for (uint32_t i = 0; i < Format::kBytes; ++i)
        wire[i] = uint8_t(uint32_t(sample) >> (8 * Format::kByte[i]));
}

// The plain loops over whole frames.
template <class L>
void DecodeFrames(int32_t* frame, const uint8_t* wire, uint32_t frames)
{
    // The wire is read strictly in order while kSlot scatters the samples: with kSlot {1, 0} the
    // first wire sample lands in frame[1].
    for (; frames > 0; --frames, frame += L::kFrame)
        for (uint32_t s = 0; s < L::kFrame; ++s, wire += L::Format::kBytes)
            frame[L::kSlot[s]] = ReadSample<typename L::Format>(wire);
}

template <class L>
void EncodeFrames(uint8_t* wire, const int32_t* frame, uint32_t frames)
{
    // Here kSlot selects the source, so a slot listed twice is sent twice and one left out is not
    // sent.
    for (; frames > 0; --frames, frame += L::kFrame)
        for (uint32_t s = 0; s < L::kFrame; ++s, wire += L::Format::kBytes)
            WriteSample<typename L::Format>(frame[L::kSlot[s]], wire);
}

// The formats whose single-sample coders are the common core's converters:
// the same byte mapping over a whole run, with the core's own vector path.
template <class Format>
struct WholeRun;
// The primary template is never defined, so a whole-run coder for a format without a
// specialisation fails to compile.
template <>
struct WholeRun<Le16> {
    static constexpr AudioSampleConverter kDecode = audioInt16to32Copy;
    static constexpr AudioSampleConverter kEncode = audioInt32to16Copy;
};
template <>
struct WholeRun<Le24> {
    static constexpr AudioSampleConverter kDecode = audioInt24to32Copy;
    static constexpr AudioSampleConverter kEncode = audioInt32to24Copy;
};
template <>
struct WholeRun<Le32> {
    static constexpr AudioSampleConverter kDecode = audioInt32CopySet;
    static constexpr AudioSampleConverter kEncode = audioInt32CopySet;
};

// Constant-initialised to null, so this line cannot undo the choice stored later by the dynamic
// initialiser.
const PcmCoderPaths* gActive = nullptr;

const PcmCoderPaths& Active()
{
    // Covers a coder called from another file's static initialiser, before the choice has been
    // made.
    return gActive ? *gActive : plainPcmCoderPaths();
}

// The byte count check of every coder: whole units, one logged line for a
// count that is not.
template <class L>
uint32_t WholeSamples(uint32_t bytes, const char* errorText)
{
    // Leftover bytes are ignored after the log line. With units of 6 bytes and 2 samples, 20 bytes
    // make 3 units: the line shows 18 and 20, and the result is 6 samples.
    const uint32_t units = bytes / L::kUnitBytes;
    if (bytes % L::kUnitBytes != 0)
        IOLog("USB: %s %d %d\n", errorText, int(units * L::kUnitBytes), int(bytes));
    return units * L::kUnitSamples;
}

// A whole-run coder (a common converter) or an ordered one (through the
// chosen table's entry).
template <class L, PcmFrameDecoder PcmCoderPaths::*Ordered>
uint32_t Decode(const _USB_DEC_DATA* data, const char* errorText)
{
    if (!data)
        return 0;
    const uint32_t samples = WholeSamples<L>(data->nBytes, errorText);
    // The count is checked before the buffers, so a null buffer converts nothing but still returns
    // the sample count.
    if (!data->pDst || !data->pSrc || samples == 0)
        return samples;
    // The branch is settled at compile time; with a plain if, WholeRun would also be needed for
    // the formats of the ordered layouts.
    if constexpr (Ordered != nullptr)
        (Active().*Ordered)(data->pDst, data->pSrc, samples / L::kFrame);
    else
        WholeRun<typename L::Format>::kDecode(data->pDst, reinterpret_cast<const int32_t*>(data->pSrc), int(samples));
    return samples;
}

template <class L, PcmFrameEncoder PcmCoderPaths::*Ordered>
uint32_t Encode(char* dst, const int* src, uint32_t numBytes, const char* errorText)
{
    // numBytes measures the wire side, so src must hold as many 32-bit samples as this returns.
    const uint32_t samples = WholeSamples<L>(numBytes, errorText);
    if (!dst || !src || samples == 0)
        return samples;
    // A layout whose unit is smaller than its frame can leave samples over: 6 samples with kFrame
    // 4 encode one frame, and the return value still counts 6.
    if constexpr (Ordered != nullptr)
        (Active().*Ordered)(reinterpret_cast<uint8_t*>(dst), src, samples / L::kFrame);
    else
        WholeRun<typename L::Format>::kEncode(reinterpret_cast<int32_t*>(dst), src, int(samples));
    return samples;
}

} // namespace

const PcmCoderPaths& plainPcmCoderPaths()
{
#define TALVO_PCM_PLAIN_DECODER(name, ...) DecodeFrames<__VA_ARGS__>,
#define TALVO_PCM_PLAIN_ENCODER(name, ...) EncodeFrames<__VA_ARGS__>,
    // The initialiser is positional: decoders must come before encoders, in list order, to match
    // the members of PcmCoderPaths.
    static const PcmCoderPaths kPlain{"plain", TALVO_PCM_ORDERED_DECODERS(TALVO_PCM_PLAIN_DECODER)
                                                   TALVO_PCM_ORDERED_ENCODERS(TALVO_PCM_PLAIN_ENCODER)};
#undef TALVO_PCM_PLAIN_DECODER
#undef TALVO_PCM_PLAIN_ENCODER
    return kPlain;
}

const PcmCoderPaths& activePcmCoderPaths()
{
    // The widest path is asked for first, because a processor that has it may offer the narrower
    // one too.
    if (const PcmCoderPaths* wide = wideVectorPcmCoderPaths())
        return *wide;
    const PcmCoderPaths* vector = vectorPcmCoderPaths();
    return vector ? *vector : plainPcmCoderPaths();
}

namespace {
// Chosen once, before main.
[[maybe_unused]] const bool kChosen = (gActive = &activePcmCoderPaths(), true);
} // namespace

// The layout comes last, as the variadic part, so that commas in its template arguments reach
// Decode intact.
#define TALVO_PCM_DECODER(name, ordered, ...)                                                              \
    uint32_t name(const _USB_DEC_DATA* data)                                                               \
    {                                                                                                      \
        return Decode<__VA_ARGS__, ordered>(data, "ERROR " #name " : numExpectedBytes !=  pDecData->nBytes"); \
    }
#define TALVO_PCM_ENCODER(name, ordered, ...)                                                              \
    uint32_t name(char* dst, const int* src, uint32_t numBytes)                                            \
    {                                                                                                      \
        return Encode<__VA_ARGS__, ordered>(dst, src, numBytes, "ERROR " #name " : numExpectedBytes !=  numBytes"); \
    }
// The public name doubles as the member name in PcmCoderPaths, which ties each ordered coder to
// its table entry.
#define TALVO_PCM_ORDERED_DECODER(name, ...) TALVO_PCM_DECODER(name, &PcmCoderPaths::name, __VA_ARGS__)
#define TALVO_PCM_ORDERED_ENCODER(name, ...) TALVO_PCM_ENCODER(name, &PcmCoderPaths::name, __VA_ARGS__)

TALVO_PCM_DECODER(pcmFrom16LSB, nullptr, Single<Le16>)
TALVO_PCM_DECODER(pcmFrom24LSB, nullptr, Single<Le24>)
TALVO_PCM_DECODER(pcmFrom20LSB, nullptr, Single<Le24>)
TALVO_PCM_DECODER(pcmFrom32LSB, nullptr, Single<Le32>)
TALVO_PCM_ORDERED_DECODERS(TALVO_PCM_ORDERED_DECODER)

TALVO_PCM_ENCODER(pcmTo16LSB, nullptr, Single<Le16>)
TALVO_PCM_ENCODER(pcmTo24LSB, nullptr, Single<Le24>)
TALVO_PCM_ENCODER(pcmTo20LSB, nullptr, Single<Le24>)
TALVO_PCM_ENCODER(pcmTo32LSB, nullptr, Single<Le32>)
// The pair-route encoders check per sample and convert whole 4-channel frames.
TALVO_PCM_ORDERED_ENCODERS(TALVO_PCM_ORDERED_ENCODER)

uint32_t pcmFrom24TUSBMSB(const _USB_DEC_DATA*)
{
    IOLog("USB: %s\n", "pcmFrom24TUSBMSB");
    return 0;
}

uint32_t pcmTo24TUSBMSB(char*, const int*, uint32_t)
{
    IOLog("USB: %s\n", "pcmTo24TUSBMSB");
    return 0;
}
