/*
 * Turns incoming MIDI into audio on the stream to the host: a reset becomes a delayed pulse, a
 * note a sine. MarkerHandler gives each message to Take, which only stores a start frame or a note
 * number. Sample, set as the stream's script, computes the signal from those values; they are
 * atomics, so the two sides share no lock.
 */
#include "sim/talvo/TimeStampMarker.h"
#include "platform/system/Log.h"

#include "device/sysex/SysExHeader.h"
#include "sim/audio/IsochronousStream.h"
#include "sim/talvo/Synthesizer.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr uint8_t kResetType = 0x73;
constexpr double kPi = 3.14159265358979323846;

bool IsReset(std::span<const uint8_t> m)
{
    namespace sx = talvo::sysex;
    const uint8_t reset[11] = {sx::kStart, sx::kManufacturer[0], sx::kManufacturer[1], sx::kManufacturer[2], 0x01,
                               sx::kDeviceId, kResetType, 0x00, 0x22, 0x00, sx::kEnd};
    return m.size() == sizeof reset && std::equal(m.begin(), m.end(), reset);
}

// Sends every message to the marker, then to the handler it stands before.
class MarkerHandler : public MidiHandler {
public:
    MarkerHandler(std::shared_ptr<TimeStampMarker> marker, std::shared_ptr<MidiHandler> next)
        : mMarker(std::move(marker)), mNext(std::move(next))
    {
    }
    void OnMidi(uint8_t cable, std::span<const uint8_t> message) override
    {
        platform::log::LogIfFailed(mMarker->Take(cable, message), "Take");
        if (mNext)
            mNext->OnMidi(cable, message);
    }

private:
    std::shared_ptr<TimeStampMarker> mMarker;
    std::shared_ptr<MidiHandler> mNext;
};

} // namespace

TimeStampMarker::TimeStampMarker(IsochronousStream& toHost) : mToHost(toHost)
{
    // The script holds a bare pointer to this marker, which must outlive its use by the stream.
    // The handlers made by Install share ownership of it.
    mToHost.Source().SetScript([this](uint64_t frame, uint32_t channel) { return Sample(frame, channel); });
}

std::shared_ptr<TimeStampMarker> TimeStampMarker::Install(Synthesizer& synth)
{
    auto marker = std::make_shared<TimeStampMarker>(synth.ToHost());
    for (MidiPort* port : {&synth.MidiPorts(), &synth.EngineMidi()})
        port->SetHandler(std::make_shared<MarkerHandler>(marker, port->Handler()));
    return marker;
}

bool TimeStampMarker::Take(uint8_t cable, std::span<const uint8_t> message)
{
    if (IsReset(message)) {
        // At position 48000 the default delay puts the pulse on frames 48600 to 48603. Another
        // reset before then moves it.
        mPulseAt = mToHost.Position() + mDelay.load();
        return true;
    }
    if (message.size() != 3 || (cable != 2 && cable != 5))
        return false;
    const uint8_t kind = message[0] & 0xF0;
    if (kind == 0x90 && message[2] > 0) {
        mNote = message[1];
        return true;
    }
    // A note-on with velocity 0 also ends up here as a note-off. Releasing a note that a different
    // one has replaced changes nothing.
    if ((kind == 0x80 || kind == 0x90) && mNote.load() == message[1]) {
        mNote = -1;
        return true;
    }
    return false;
}

int32_t TimeStampMarker::Sample(uint64_t frame, uint32_t channel) const
{
    // Loaded once, so that a reset arriving meanwhile cannot mix two start frames in the
    // comparisons.
    const uint64_t pulse = mPulseAt.load();
    if ((channel == 4 || channel == 5) && pulse != 0 && frame >= pulse && frame < pulse + kPulseFrames)
        return kPulseLevel;
    const int note = mNote.load();
    if ((channel == 2 || channel == 3) && note >= 0) {
        // Note 69 gives 440 Hz and note 81 gives 880 Hz.
        const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        const double rate = mToHost.Rate() ? double(mToHost.Rate()) : 48000.0;
        return int32_t(kNoteLevel * std::sin(2 * kPi * hz * double(frame) / rate));
    }
    return 0;
}

} // namespace sim
