#include "sim/audio/AudioSource.h"

#include <cmath>
#include <numbers>

namespace sim {

void AudioSource::SetSilence() { mKind = Kind::Silence; }
void AudioSource::SetCounter() { mKind = Kind::Counter; }

void AudioSource::SetSine(double hz, double amplitude)
{
    mKind = Kind::Sine;
    mHz = hz;
    mAmplitude = amplitude;
}

void AudioSource::SetScript(Script script)
{
    mKind = Kind::Script;
    mScript = std::move(script);
}

int32_t AudioSource::CounterSample(uint64_t frame, uint32_t channel, const PcmFormat& format)
{
    uint8_t bits = format.bits ? format.bits : 24;
    uint64_t value = (frame * format.channels + channel) & ((1ull << (bits - 1)) - 1);
    return int32_t(uint32_t(value << (32 - bits)));
}

int32_t AudioSource::Sample(uint64_t frame, uint32_t channel, const PcmFormat& format, uint32_t rate) const
{
    switch (mKind) {
    case Kind::Silence:
        return 0;
    case Kind::Counter:
        return CounterSample(frame, channel, format);
    case Kind::Sine: {
        double phase = 2.0 * std::numbers::pi * mHz * double(frame) / double(rate ? rate : 48000);
        double v = mAmplitude * std::sin(phase) * 2147483647.0;
        return int32_t(std::lround(v)) & int32_t(~((1u << (32 - (format.bits ? format.bits : 24))) - 1));
    }
    case Kind::Script:
        return mScript ? mScript(frame, channel) : 0;
    }
    return 0;
}

} // namespace sim
