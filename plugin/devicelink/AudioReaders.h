#pragma once
// The readers of the device link's audio buffers and their rebuild. A
// reader (a host block, an IO cycle, a time stamp, a converter set-up)
// enters for its scope and never waits: it finds the buffers ready and
// reads them, or finds them empty or being rebuilt and reads nothing. A
// rebuild closes the door, waits for every reader that entered before it
// (each holds the buffers for one block's work, and waits for nothing
// inside), rebuilds, and opens the door again.
//
// The door and the count meet in sequentially consistent accesses: a reader
// counts itself in and then reads the door; a rebuild closes the door and
// then reads the count. Whichever comes second sees the other, so a reader
// that found the door open is counted before the rebuild's wait ends. Its
// count out (release) orders its reads before the rebuild's writes (the
// wait's acquire); the door's opening (release) orders the rebuild's writes
// before the reads of those who find it open.
#include <atomic>
#include <cstdint>

class CAudioReaders {
public:
    // A reader's scope.
    class Read {
    public:
        explicit Read(CAudioReaders& readers) : mReaders(readers)
        {
            mReaders.mCount.fetch_add(1, std::memory_order_seq_cst);
            mReady = mReaders.mDoor.load(std::memory_order_seq_cst) == Door::kReady;
        }
        ~Read() { mReaders.mCount.fetch_sub(1, std::memory_order_release); }
        Read(const Read&) = delete;
        Read& operator=(const Read&) = delete;
        // The buffers may be read.
        explicit operator bool() const { return mReady; }

    private:
        CAudioReaders& mReaders;
        bool mReady;
    };

    // A rebuild's scope: closes the door and waits for the readers inside
    // (`pause` (ms) between looks; one rebuild at a time, a second waits for
    // the first). At its end the door is as it found it, ready once `Built`,
    // empty once `Emptied`.
    class Rebuild {
    public:
        template <class Pause>
        Rebuild(CAudioReaders& readers, Pause&& pause) : mReaders(readers), mEnd(readers.close(pause))
        {
        }
        ~Rebuild() { mReaders.mDoor.store(mEnd, std::memory_order_release); }
        Rebuild(const Rebuild&) = delete;
        Rebuild& operator=(const Rebuild&) = delete;
        void Built() { mEnd = Door::kReady; }
        void Emptied() { mEnd = Door::kEmpty; }

    private:
        CAudioReaders& mReaders;
        uint8_t mEnd;
    };

    // Looks while a rebuild waits, between its pauses: it logs each second.
    static constexpr uint64_t kPauseMs = 1;
    static constexpr int kPausesLogged = 1000;

private:
    struct Door {
        static constexpr uint8_t kEmpty = 0;
        static constexpr uint8_t kReady = 1;
        static constexpr uint8_t kRebuilding = 2;
    };

    template <class Pause> uint8_t close(Pause& pause)
    {
        uint8_t found = mDoor.load(std::memory_order_relaxed);
        int pauses = 0;
        while (found == Door::kRebuilding ||
               !mDoor.compare_exchange_weak(found, Door::kRebuilding, std::memory_order_seq_cst)) {
            if (found == Door::kRebuilding) {
                pause(kPauseMs, ++pauses);
                found = mDoor.load(std::memory_order_relaxed);
            }
        }
        while (mCount.load(std::memory_order_seq_cst) != 0)
            pause(kPauseMs, ++pauses);
        return found;
    }

    std::atomic<uint8_t> mDoor{Door::kEmpty};
    std::atomic<int> mCount{0};
};
