#pragma once
// Test sink: keeps every message it is sent with its time and cable.
#include "plugin/model/MidiQueue.h"

#include <vector>

struct RecordedMidi {
    std::vector<unsigned char> bytes;
    long time;
    int cable;
};

class RecordingQueue : public CMidiQueue {
public:
    void SendMidiEvent(const unsigned char* bytes, unsigned long length, long time, int cable) override
    {
        mEvents.push_back(RecordedMidi {std::vector<unsigned char>(bytes, bytes + length), time, cable});
    }
    std::vector<unsigned char> last() const { return mEvents.empty() ? std::vector<unsigned char>() : mEvents.back().bytes; }

    std::vector<RecordedMidi> mEvents;
};
