/*
 * Takes a shared word by atomically raising it from 0, and frees it by subtracting that 1.
 */
#include "drivers/client/device/IntSpinLock.h"

bool IntSpinLock::tryTake(int* word)
{
    if (__atomic_fetch_add(word, 1, __ATOMIC_ACQ_REL) == 0)
        return true;
    // Undoes this try's own 1; otherwise the word could not return to 0.
    __atomic_fetch_sub(word, 1, __ATOMIC_ACQ_REL);
    return false;
}

IntSpinLock::IntSpinLock(int* word)
{
    if (!word)
        return;
    while (!tryTake(word)) {
    }
    mWord = word;
}

IntSpinLock::~IntSpinLock()
{
    unlock();
}

bool IntSpinLock::lock(int* word, bool wait)
{
    if (mWord || !word)
        return false;
    for (;;) {
        if (tryTake(word)) {
            mWord = word;
            return true;
        }
        if (!wait)
            return false;
    }
}

void IntSpinLock::unlock()
{
    if (mWord)
        __atomic_fetch_sub(mWord, 1, __ATOMIC_ACQ_REL);
    // Keeps the destructor from subtracting again after an explicit unlock.
    mWord = nullptr;
}
