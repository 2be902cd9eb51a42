#pragma once
// Time stamps for notes and system messages to the synthesizer: the event's
// position in device samples relative to the synthesizer's last clock reset,
// moved earlier for events played live and later by the luxury delay for
// events the host sent ahead. Runs on the MIDI-processing thread.
#include <cstdint>

class CMidiTimeStamper {
public:
    struct Settings {
        double hostToDeviceRatio; // base ratio of the output controller
        long luxuryOffset;        // preference, device samples
        long luxuryDelay;         // luxury offset plus the link's own delay
        bool useLuxuryLatency;
        bool realtimeHeuristic;
        bool sequencerPlaying;
    };
    struct Result {
        bool stamp = false;       // send `message` (F5 ts-low ts-high) ahead of the event
        unsigned char message[3] = {};
        bool timeWarp = false;    // the clock went backwards: schedule a reset
    };

    // `readPosition` is output converter 0's read position, `clockOffset`
    // where the synthesizer's clock was reset in that ring.
    Result stamp(const unsigned char* bytes, unsigned long size, long samplePos, double readPosition,
                 double clockOffset, const Settings& settings);
    // Transport start or stop: the note-on classes forget their history.
    void transport(bool playing, bool realtimeHeuristic);
    void reset() { mLastTimeStamp = kUnset; }

private:
    static constexpr long kUnset = -100000;
    static constexpr long kRealtimeAdvance = 1024;

    long mClassLastPosition[256] = {};
    bool mClassRealtime[256] = {};
    long mLastTimeStamp = kUnset;
    double mLastReadPosition = -1;
    long mLastSamplePos = 0;
};
