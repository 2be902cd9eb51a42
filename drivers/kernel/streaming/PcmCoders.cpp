#include "drivers/kernel/streaming/PcmCoders.h"

#include "drivers/common/SampleConverters.h"
#include "platform/iokit/kernel/IOLib.h"


namespace {

// One wire sample: wire byte i holds internal byte kByte[i] (0 = bits 7-0 ...
// 3 = bits 31-24). Internal bytes the wire does not carry decode as 0.
template <uint8_t... InternalByte>
struct WireSample {
    static constexpr uint32_t kBytes = sizeof...(InternalByte);
    static constexpr uint8_t kByte[] = {InternalByte...};

    static int32_t Read(const uint8_t* wire)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < kBytes; ++i)
            value |= uint32_t(wire[i]) << (8 * kByte[i]);
        return int32_t(value);
    }
    static void Write(int32_t sample, uint8_t* wire)
    {
        for (uint32_t i = 0; i < kBytes; ++i)
            wire[i] = uint8_t(uint32_t(sample) >> (8 * kByte[i]));
    }
};

using Le16 = WireSample<2, 3>;
using Be16 = WireSample<3, 2>;
using Le24 = WireSample<1, 2, 3>;
using Morvex24 = WireSample<3, 1, 2>;
using Be24 = WireSample<3, 2, 1>;
using Le32 = WireSample<0, 1, 2, 3>;

// The formats whose single-sample coders are the common core's converters:
// the same byte mapping over a whole run, with the core's vector path.
template <class Format>
struct WholeRun {
    static constexpr bool kExists = false;
    static constexpr AudioSampleConverter kDecode = nullptr;
    static constexpr AudioSampleConverter kEncode = nullptr;
};
template <>
struct WholeRun<Le16> {
    static constexpr bool kExists = true;
    static constexpr AudioSampleConverter kDecode = audioInt16to32Copy;
    static constexpr AudioSampleConverter kEncode = audioInt32to16Copy;
};
template <>
struct WholeRun<Le24> {
    static constexpr bool kExists = true;
    static constexpr AudioSampleConverter kDecode = audioInt24to32Copy;
    static constexpr AudioSampleConverter kEncode = audioInt32to24Copy;
};
template <>
struct WholeRun<Le32> {
    static constexpr bool kExists = true;
    static constexpr AudioSampleConverter kDecode = audioInt32CopySet;
    static constexpr AudioSampleConverter kEncode = audioInt32CopySet;
};

// A coder converts frames of sizeof...(Slot) samples; wire slot s of a frame
// carries internal channel Slot[s]. The byte count is checked in units of
// UnitSamples samples (one sample, or one frame).
template <class Format, uint32_t UnitSamples, uint32_t... Slot>
struct Coder {
    static constexpr uint32_t kFrame = sizeof...(Slot);
    static constexpr uint32_t kSlot[] = {Slot...};
    static constexpr uint32_t kUnitBytes = Format::kBytes * UnitSamples;

    static uint32_t WholeUnits(uint32_t bytes, const char* errorText)
    {
        const uint32_t units = bytes / kUnitBytes;
        if (bytes % kUnitBytes != 0)
            IOLog("USB: %s %d %d\n", errorText, int(units * kUnitBytes), int(bytes));
        return units;
    }

    static uint32_t Decode(const _USB_DEC_DATA* data, const char* errorText)
    {
        if (!data)
            return 0;
        const uint32_t units = WholeUnits(data->nBytes, errorText);
        const uint32_t samples = units * UnitSamples;
        if (!data->pDst || !data->pSrc || units == 0)
            return samples;
        if constexpr (kFrame == 1 && WholeRun<Format>::kExists) {
            WholeRun<Format>::kDecode(data->pDst, reinterpret_cast<const int32_t*>(data->pSrc), int(samples));
            return samples;
        }
        const uint8_t* wire = data->pSrc;
        int32_t* frame = data->pDst;
        for (uint32_t f = samples / kFrame; f > 0; --f) {
            for (uint32_t s = 0; s < kFrame; ++s, wire += Format::kBytes)
                frame[kSlot[s]] = Format::Read(wire);
            frame += kFrame;
        }
        return samples;
    }

    static uint32_t Encode(char* dst, const int* src, uint32_t numBytes, const char* errorText)
    {
        const uint32_t units = WholeUnits(numBytes, errorText);
        const uint32_t samples = units * UnitSamples;
        if (!dst || !src || units == 0)
            return samples;
        if constexpr (kFrame == 1 && WholeRun<Format>::kExists) {
            WholeRun<Format>::kEncode(reinterpret_cast<int32_t*>(dst), src, int(samples));
            return samples;
        }
        uint8_t* wire = reinterpret_cast<uint8_t*>(dst);
        const int* frame = src;
        for (uint32_t f = samples / kFrame; f > 0; --f) {
            for (uint32_t s = 0; s < kFrame; ++s, wire += Format::kBytes)
                Format::Write(frame[kSlot[s]], wire);
            frame += kFrame;
        }
        return samples;
    }
};

template <class Format>
using Single = Coder<Format, 1, 0>;

} // namespace

#define TALVO_PCM_DECODER(name, ...)                                                             \
    uint32_t name(const _USB_DEC_DATA* data)                                                     \
    {                                                                                            \
        return __VA_ARGS__::Decode(data, "ERROR " #name " : numExpectedBytes !=  pDecData->nBytes"); \
    }
#define TALVO_PCM_ENCODER(name, ...)                                                             \
    uint32_t name(char* dst, const int* src, uint32_t numBytes)                                  \
    {                                                                                            \
        return __VA_ARGS__::Encode(dst, src, numBytes, "ERROR " #name " : numExpectedBytes !=  numBytes"); \
    }

TALVO_PCM_DECODER(pcmFrom16LSB, Single<Le16>)
TALVO_PCM_DECODER(pcmFrom16MSB, Single<Be16>)
TALVO_PCM_DECODER(pcmFrom24LSB, Single<Le24>)
TALVO_PCM_DECODER(pcmFrom20LSB, Single<Le24>)
TALVO_PCM_DECODER(pcmFrom24Morvex, Single<Morvex24>)
TALVO_PCM_DECODER(pcmFrom24TUSB, Single<Be24>)
TALVO_PCM_DECODER(pcmFrom24TUSB2ch, Coder<Be24, 2, 0, 1>)
TALVO_PCM_DECODER(pcmFrom32LSB, Single<Le32>)
TALVO_PCM_DECODER(pcmFrom16LSBChannelSwap, Coder<Le16, 2, 1, 0>)
TALVO_PCM_DECODER(pcmFrom24LSBChannelSwap, Coder<Le24, 2, 1, 0>)
TALVO_PCM_DECODER(pcmFrom16LSBChannelSwap4CH, Coder<Le16, 4, 2, 3, 0, 1>)
TALVO_PCM_DECODER(pcmFrom24LSBChannelSwap4CH, Coder<Le24, 4, 2, 3, 0, 1>)

TALVO_PCM_ENCODER(pcmTo16LSB, Single<Le16>)
TALVO_PCM_ENCODER(pcmTo16MSB, Single<Be16>)
TALVO_PCM_ENCODER(pcmTo24LSB, Single<Le24>)
TALVO_PCM_ENCODER(pcmTo20LSB, Single<Le24>)
TALVO_PCM_ENCODER(pcmTo24Morvex, Single<Morvex24>)
TALVO_PCM_ENCODER(pcmTo24TUSB, Single<Be24>)
TALVO_PCM_ENCODER(pcmTo24TUSB2ch, Coder<Be24, 2, 0, 1>)
TALVO_PCM_ENCODER(pcmTo32LSB, Single<Le32>)
TALVO_PCM_ENCODER(pcmTo16LSBChannelSwap, Coder<Le16, 2, 1, 0>)
TALVO_PCM_ENCODER(pcmTo24LSBChannelSwap, Coder<Le24, 2, 1, 0>)
TALVO_PCM_ENCODER(pcmTo24Karn4CH, Coder<Le24, 4, 0, 2, 1, 3>)
TALVO_PCM_ENCODER(pcmTo24Karn6CH, Coder<Le24, 6, 0, 3, 1, 4, 2, 5>)
// Checked per sample, converted in whole 4-channel frames.
TALVO_PCM_ENCODER(pcmTo24LSBPairRoute4CH_00, Coder<Le24, 1, 0, 1, 0, 1>)
TALVO_PCM_ENCODER(pcmTo24LSBPairRoute4CH_10, Coder<Le24, 1, 2, 3, 0, 1>)
TALVO_PCM_ENCODER(pcmTo24LSBPairRoute4CH_11, Coder<Le24, 1, 2, 3, 2, 3>)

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
