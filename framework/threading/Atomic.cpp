/*
 * Counts on plain ints through atomic_ref; fetch_add and fetch_sub return the old value, hence the
 * correction by one.
 */
#include "framework/threading/Atomic.h"

#include <atomic>

namespace Morvex::System {

int Atomic::Inc(int& counter) { return std::atomic_ref<int>(counter).fetch_add(1) + 1; }
int Atomic::Dec(int& counter) { return std::atomic_ref<int>(counter).fetch_sub(1) - 1; }
bool Atomic::CanAquire(int& counter) { return Inc(counter) == 1; }
int Atomic::Release(int& counter) { return Dec(counter); }

} // namespace Morvex::System
