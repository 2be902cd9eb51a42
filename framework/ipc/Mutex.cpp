#include "framework/ipc/Mutex.h"
#include "platform/system/Log.h"

namespace Morvex::Threading {

Mutex::Mutex(const char*, bool initiallyOwned)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // A release by a thread that does not hold it fails instead of corrupting the lock.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    mOkay = pthread_mutex_init(&mMutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (initiallyOwned)
        platform::log::LogIfFailed(Acquire(), "Mutex: acquiring it at its making");
}

Mutex::~Mutex()
{
    if (mOwned)
        Release();
    if (mOkay)
        pthread_mutex_destroy(&mMutex);
}

bool Mutex::Acquire()
{
    mOwned = mOkay && pthread_mutex_lock(&mMutex) == 0;
    return mOwned;
}

void Mutex::Release()
{
    if (mOkay && pthread_mutex_unlock(&mMutex) == 0)
        mOwned = false;
}

} // namespace Morvex::Threading
