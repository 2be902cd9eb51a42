#pragma once
// Indivisible 32-bit counter operations, used as a re-entry guard: the
// guarded code runs only when CanAquire answered true, and the caller calls
// Release afterwards in every case.
namespace Morvex::System {

class Atomic {
public:
    static int Inc(int& counter);
    static int Dec(int& counter);
    // Inc, and true when the new value is 1.
    static bool CanAquire(int& counter);
    static int Release(int& counter);
};

} // namespace Morvex::System
