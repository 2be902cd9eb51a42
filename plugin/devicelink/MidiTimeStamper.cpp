/*
 * Turns an event's block position into a device clock value and shifts it by whether its status
 * class counts as live. That judgement rests on the class's previous position, so events must be
 * stamped in the order they are sent. A transport change rewrites this history for the note-on
 * classes.
 */
#include "plugin/devicelink/MidiTimeStamper.h"

namespace {
// Status with channel for channel messages, the whole status for system
// messages; a note-on with velocity 0 is a note-off.
int StatusClass(const unsigned char* bytes, unsigned long size)
{
    // 0x93 with velocity 0 gets class 0x83, sharing its history with real note-offs.
    if ((bytes[0] & 0xF0) == 0x90 && size >= 3 && bytes[2] == 0)
        return 0x80 | (bytes[0] & 0x0F);
    return bytes[0];
}

// Notes, system messages, and the song position SysEx that carries a time stamp.
bool Stamped(const unsigned char* bytes, unsigned long size)
{
    const unsigned char status = bytes[0];
    if (status >= 0x80 && status <= 0x9F)
        return true;
    if (size == 11 && status == 0xF0)
        return bytes[6] == 0x73 && bytes[8] == 0x23;
    return status >= 0xF1;
}
} // namespace

CMidiTimeStamper::Result CMidiTimeStamper::stamp(const unsigned char* bytes, unsigned long size, long samplePos,
                                                 double readPosition, double clockOffset, const Settings& settings)
{
    Result result;
    if (size == 0 || !Stamped(bytes, size))
        return result;
    const int cls = StatusClass(bytes, size);

    long ts = long(double(long(double(samplePos) * settings.hostToDeviceRatio)) + (readPosition - clockOffset));
    // A negative time counts as a warp only when it falls more than 65536 behind the last one.
    if (mLastTimeStamp != kUnset && !settings.sequencerPlaying)
        result.timeWarp = ts >= 0 ? ts < mLastTimeStamp : ts < mLastTimeStamp - 65536;
    mLastTimeStamp = ts;

    // Cleared first, so that the heuristic below takes a negative position as live.
    if (samplePos < 0)
        mClassLastPosition[cls] = 0;
    bool late = false;
    // One zero after a positive position is not yet live: positions 64, 0, 0 give false, false,
    // true.
    if (settings.realtimeHeuristic)
        mClassRealtime[cls] = !(samplePos > 0 || mClassLastPosition[cls] > 0);
    else
        late = samplePos < 0;
    mClassLastPosition[cls] = samplePos;

    // A further event at the same moment, such as a chord's second note, gets no stamp of its own.
    if (readPosition == mLastReadPosition && samplePos == mLastSamplePos)
        return result;

    if (mClassRealtime[cls] || settings.luxuryOffset == 0 || late)
        ts -= kRealtimeAdvance;
    else if (settings.useLuxuryLatency)
        ts += settings.luxuryDelay;

    if (settings.luxuryOffset > 0 && settings.useLuxuryLatency) {
        result.stamp = true;
        // Two 7-bit halves, low first: 1000 goes out as 0x68 0x07, and values wrap every 16384
        // samples.
        result.message[0] = 0xF5;
        result.message[1] = uint8_t(ts & 0x7F);
        result.message[2] = uint8_t((ts >> 7) & 0x7F);
    }
    mLastReadPosition = readPosition;
    mLastSamplePos = samplePos;
    return result;
}

void CMidiTimeStamper::transport(bool playing, bool realtimeHeuristic)
{
    // A stop without the heuristic leaves the history as it was.
    for (int cls = 0x90; cls <= 0x9F; ++cls) {
        if (playing) {
            mClassRealtime[cls] = false;
            mClassLastPosition[cls] = 0;
        } else if (realtimeHeuristic) {
            mClassRealtime[cls] = true;
            mClassLastPosition[cls] = 0;
        }
    }
}
