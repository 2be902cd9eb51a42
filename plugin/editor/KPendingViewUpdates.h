#pragma once
// What the editor's views must show after signals that reached the editor
// where it must not touch a view: on the host's audio thread, inside the
// model's gate. A ring of notes, sized once when made, that one thread at a
// time fills (the gate lets one thread in at a time and orders them) and the
// main thread takes. Noting allocates nothing, never waits, takes no lock; a
// note that finds the ring full is dropped and asks the taker to refresh
// every view instead.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class CCondition;
class CParameter;

class KPendingViewUpdates {
public:
    enum class Kind : uint8_t {
        kValue,     // the parameter's value for the part
        kEnabled,   // the parameter's enabled state (flag) for the part
        kRefresh,   // anything else of the parameter for the part (list entries, range)
        kCondition, // the condition's result (flag) for the part
    };
    struct Note {
        Kind kind = Kind::kValue;
        CParameter* parameter = nullptr;
        CCondition* condition = nullptr;
        int part = 0;
        bool flag = false;
    };

    explicit KPendingViewUpdates(size_t capacity);
    KPendingViewUpdates(const KPendingViewUpdates&) = delete;
    KPendingViewUpdates& operator=(const KPendingViewUpdates&) = delete;

    // The filling thread's.
    void note(const Note& note);

    // The taking thread's: whether anything waits.
    bool waiting() const
    {
        return mEverything.load(std::memory_order_acquire) ||
               mHead.load(std::memory_order_relaxed) != mTail.load(std::memory_order_acquire);
    }
    // Hands every note to `each`, oldest first, and answers false; after an
    // overflow it drops the notes unseen and answers true: every view is to
    // be refreshed. A note made meanwhile waits for the next take.
    template <class Each>
    [[nodiscard]] bool take(const Each& each)
    {
        const bool everything = mEverything.exchange(false, std::memory_order_acquire);
        const size_t tail = mTail.load(std::memory_order_acquire);
        for (size_t head = mHead.load(std::memory_order_relaxed); head != tail;) {
            const Note taken = mNotes[head % mCapacity];
            mHead.store(++head, std::memory_order_release);
            if (!everything)
                each(taken);
        }
        return everything;
    }

private:
    const size_t mCapacity;
    const std::unique_ptr<Note[]> mNotes;
    // Counts of notes taken and made; the ring's slot is the count modulo
    // the capacity.
    std::atomic<size_t> mHead {0};
    std::atomic<size_t> mTail {0};
    std::atomic<bool> mEverything {false};
};
