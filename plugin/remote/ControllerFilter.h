#pragma once
// Thins the controller and parameter streams the host's audio thread sends to
// the synthesizer: each (page, channel, number) slot goes out at once on its
// first change, then at most once per tick while it keeps changing, always
// with its newest value; a slot that stays quiet for a whole tick leaves the
// pending list. Thinned events go out as USB MIDI packets on cable 2.
//
// Pages: the five parameter pages of the synthesizer's 11-byte parameter
// SysEx (page byte 0x6E to 0x72). Control changes share page 2 and
// polyphonic key pressure page 3, so a parameter sent once as SysEx and
// once as a channel message shares one slot.
//
// Everything is a fixed array: `take` and `emit` allocate nothing and take
// no lock. `take` runs on the audio thread, `emit` where the device link
// services its MIDI; the owner keeps the two apart (see CRemoteDevice).
#include <cstdint>

class CControllerFilter {
public:
    static constexpr int kPages = 5;
    static constexpr int kChannels = 16;
    static constexpr int kNumbers = 128;
    static constexpr int kSlots = kPages * kChannels * kNumbers;
    static constexpr long kPacketBufferBytes = 824;

    enum class Result { kSendNow, kTaken };

    // Where a walk's packets go; false when the writer refused them.
    class Writer {
    public:
        virtual bool writePackets(unsigned char* bytes, unsigned long count) = 0;

    protected:
        ~Writer() = default;
    };

    CControllerFilter();

    // Files a message into its slot (kTaken) or answers that it is no
    // thinnable message (kSendNow).
    Result take(const unsigned char* bytes, unsigned long length, int cable);
    // One walk of the pending list at tick `now`, at most `maximum` bytes;
    // answers the bytes handed to the writer. A buffer the writer refused is
    // handed again, alone, by the next walk.
    long emit(long maximum, uint64_t now, Writer& writer);
    // Forgets the pending values of one channel, apart from the performance
    // controllers: a whole patch of the part passed and set the rest.
    void dropChannel(int channel);

    bool empty() const { return mFirst == nullptr; }
    unsigned char lastValue(int page, int channel, int number) const
    {
        return mLastValues[page][channel][number];
    }

private:
    struct Slot {
        unsigned char page;
        unsigned char channel;
        unsigned char number;
        unsigned char value;
        int32_t cable;
        uint64_t dueTick; // 0: not sent in this run
        Slot* next;
        Slot* previous;
        unsigned char dirty;
        unsigned char listed;
    };

    static bool classify(const unsigned char* bytes, unsigned long length, int& page, int& channel, int& number,
                         int& value);
    Slot& slot(int page, int channel, int number) { return mSlots[(page * kChannels + channel) * kNumbers + number]; }
    static bool survivesPatch(int page, int number);
    void append(Slot& slot);
    void remove(Slot& slot);
    // Packets of the slot at the end of the buffer; 0 when they do not fit.
    long writePackets(const Slot& slot, long used, long limit);

    Slot mSlots[kSlots];
    Slot* mFirst = nullptr;
    Slot* mLast = nullptr;
    unsigned char mLastValues[kPages][kChannels][kNumbers];
    unsigned char mPacketBuffer[kPacketBufferBytes];
    long mPendingBytes = 0;
};
