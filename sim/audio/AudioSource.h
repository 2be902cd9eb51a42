#pragma once
// A scriptable source of the audio a simulated device sends to the host.
#include "sim/usb/DescriptorBuilder.h"

#include <cstdint>
#include <functional>

namespace sim {

class AudioSource {
public:
    // A sample as a function of its frame number and channel (left-aligned).
    using Script = std::function<int32_t(uint64_t frame, uint32_t channel)>;

    void SetSilence();
    // Sample = (frame × channels + channel) at the stream's resolution, so
    // every sample is distinct and a gap or repeat shows at once.
    void SetCounter();
    // A sine of `hz` on every channel at `amplitude` (0..1 of full scale).
    void SetSine(double hz, double amplitude);
    void SetScript(Script script);

    int32_t Sample(uint64_t frame, uint32_t channel, const PcmFormat& format, uint32_t rate) const;
    // The subframes of `frames` sample frames from `firstFrame` on, encoded
    // back to back into `out` as Sample gives them.
    void Encode(uint64_t firstFrame, uint32_t frames, const PcmFormat& format, uint32_t rate, uint8_t* out) const;

    // The counter's sample for a frame and channel, as the sink decodes it.
    static int32_t CounterSample(uint64_t frame, uint32_t channel, const PcmFormat& format);

private:
    enum class Kind { Silence, Counter, Sine, Script };
    Kind mKind = Kind::Counter;
    double mHz = 440.0;
    double mAmplitude = 0.5;
    Script mScript;
};

} // namespace sim
