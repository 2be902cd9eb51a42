#pragma once
// A lock that carries a name but serialises only the threads of the calling
// process.
#include <pthread.h>

namespace Morvex::Threading {

class Mutex {
public:
    // The name is not used. Asked to start owned, the constructor acquires it.
    Mutex(const char* name, bool initiallyOwned);
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    [[nodiscard]] bool Acquire();
    void Release();
    bool IsOwned() const { return mOwned; }

private:
    bool mOwned = false;
    bool mOkay = false;
    pthread_mutex_t mMutex;
};

} // namespace Morvex::Threading
