#pragma once
// A streaming client of the device library's kind at the ring level, for the
// rig's users (tests, the demo): it opens the real kernel driver's audio user
// client through the device library's driver connection, sets up and reads
// the input ring, and keeps its own output ring filled ahead of the device.
// User side only (the records are the user build's).
#include "drivers/client/discovery/DriverConnection.h"
#include "drivers/common/SharedRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sim::rig {

class RingClient {
public:
    static constexpr uint32_t kIOBufferFrames = 256;
    // How far ahead of the kernel's output position the rig's users keep
    // the output ring filled: four IO buffers.
    static constexpr uint64_t kWriteLead = 4 * kIOBufferFrames;

    // A stereo test pattern for the output ring: the value written at
    // absolute position `pos`, `channel`, a low-aligned 24-bit sample
    // distinct within 2^21 frames and never 0; the synthesizer decodes the
    // ring's samples left-aligned and receives PatternReceived().
    static int32_t PatternValue(uint64_t pos, unsigned channel)
    {
        return int32_t(((pos * 2 + channel) & 0x3FFFFF) + 1);
    }
    static int32_t PatternReceived(uint64_t pos, unsigned channel)
    {
        return int32_t(uint32_t(PatternValue(pos, channel)) << 8);
    }

    RingClient() = default;
    ~RingClient() { Close(); }
    RingClient(const RingClient&) = delete;
    RingClient& operator=(const RingClient&) = delete;

    // Opens the first service of the driver's class, sets up the input ring
    // with the settings the kernel published, configures the device (which
    // starts the stream), maps the output ring and attaches. False at the
    // first step that fails.
    [[nodiscard]] bool Open();
    // Gives the rings back and closes the connection (also after the device
    // left).
    void Close();

    // Appends what the input ring holds beyond the reader's position
    // (interleaved, as the ring holds it).
    void Read(std::vector<int32_t>& samples);
    // The sample value of absolute output position `pos` and `channel`.
    using Generator = std::function<int32_t(uint64_t pos, unsigned channel)>;
    // Keeps the output ring filled `lead` frames beyond the kernel's output
    // position with the generator's values (from that position again when a
    // new stream started it anew).
    void Write(uint64_t lead, const Generator& value);

    DriverConnection& Connection() { return *mConnection; }
    const JvChannelSettings& Settings() const { return mSettings; }
    AudioSM* Input() const { return mIn; }
    AudioSM* Output() const { return mOut; }
    // The first output position written, UINT64_MAX before any.
    uint64_t FirstWritten() const { return mFirstWritten; }

private:
    [[nodiscard]] AudioSM* Map(uint32_t type);
    void Unmap(uint32_t type, AudioSM*& ring);

    std::unique_ptr<DriverConnection> mConnection;
    JvChannelSettings mSettings{};
    AudioSM* mIn = nullptr;
    AudioSM* mOut = nullptr;
    uint64_t mReadPos = 0;
    uint64_t mWritePos = 0;
    uint64_t mFirstWritten = UINT64_MAX;
    std::vector<int32_t> mBlock;
};

} // namespace sim::rig
