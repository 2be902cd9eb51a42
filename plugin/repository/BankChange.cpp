/*
 * Keeps the number of the change open on each thread and puts the outer one back when a nested
 * change ends.
 */
#include "plugin/repository/BankChange.h"

#include <atomic>

namespace {
thread_local uint64_t gOpen = 0;
} // namespace

CBankChange::CBankChange(uint64_t change) : mNumber(change ? change : New()), mOuter(gOpen) { gOpen = mNumber; }

CBankChange::~CBankChange() { gOpen = mOuter; }

uint64_t CBankChange::Current() { return gOpen ? gOpen : New(); }

uint64_t CBankChange::New()
{
    // Starts at 1 because 0 means that no change is open.
    static std::atomic<uint64_t> next{1};
    return next++;
}
