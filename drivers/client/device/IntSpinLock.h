#pragma once
// A spin lock over a 32-bit word kept elsewhere (free when 0).
#include <cstdint>

class IntSpinLock {
public:
    IntSpinLock() = default;
    // Takes the word, spinning until it is free; a null word holds nothing.
    explicit IntSpinLock(int* word);
    ~IntSpinLock();
    IntSpinLock(const IntSpinLock&) = delete;
    IntSpinLock& operator=(const IntSpinLock&) = delete;

    // False at once when this object already holds a word; otherwise tries
    // (repeating while `wait`) and answers whether the word was taken.
    [[nodiscard]] bool lock(int* word, bool wait);
    void unlock();
    bool holds() const { return mWord != nullptr; }

private:
    [[nodiscard]] static bool tryTake(int* word);
    int* mWord = nullptr;
};
