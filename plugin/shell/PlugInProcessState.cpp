/*
 * Keeps the process-wide count of plug-in objects and ties the life of a shared recursive mutex to
 * it. A small lock guards the count, the mutex pointer and the generation, while the recursive
 * mutex itself is taken by callers through the lock and unlock functions. The device manager
 * pointer is independent of both and is kept in an atomic.
 */
#include "plugin/shell/PlugInProcessState.h"

#include "plugin/util/DebugLog.h"

#include "platform/system/Mutex.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// Guards the count and the mutex's creation (objects of several hosts'
// threads are rare, but the count must never tear).
std::mutex gStateLock;
int32_t gPlugInInstanceCount = 0;
std::unique_ptr<platform::RecursiveMutex> gPlugInMutex;
uint32_t gGeneration = 0;

} // namespace

void registerPlugInInstance()
{
    std::lock_guard<std::mutex> hold(gStateLock);
    if (!gPlugInMutex) {
        gPlugInMutex = std::make_unique<platform::RecursiveMutex>();
        gPlugInInstanceCount = 0;
        // Counts creations, not objects: two overlapping objects raise it once, two that live one
        // after the other raise it twice.
        ++gGeneration;
    }
    ++gPlugInInstanceCount;
}

void unregisterPlugInInstance()
{
    std::lock_guard<std::mutex> hold(gStateLock);
    // A surplus call is logged and ignored, so the count cannot go below zero.
    if (gPlugInInstanceCount <= 0) {
        debug("unregisterPlugInInstance without a living plug-in object\n");
        return;
    }
    if (--gPlugInInstanceCount == 0) {
        gPlugInMutex.reset();
    }
}

int32_t plugInInstanceCount()
{
    std::lock_guard<std::mutex> hold(gStateLock);
    return gPlugInInstanceCount;
}

bool plugInMutexExists()
{
    std::lock_guard<std::mutex> hold(gStateLock);
    return gPlugInMutex != nullptr;
}

uint32_t plugInMutexGeneration()
{
    std::lock_guard<std::mutex> hold(gStateLock);
    return gGeneration;
}

void lockPlugInMutex()
{
    platform::RecursiveMutex* mutex;
    {
        // The state lock covers only the reading of the pointer. Held while waiting for the
        // recursive mutex, it would deadlock, because the current holder needs the state lock to
        // get through unlockPlugInMutex.
        std::lock_guard<std::mutex> hold(gStateLock);
        mutex = gPlugInMutex.get();
    }
    if (mutex != nullptr) {
        mutex->lock();
    }
}

void unlockPlugInMutex()
{
    platform::RecursiveMutex* mutex;
    {
        std::lock_guard<std::mutex> hold(gStateLock);
        mutex = gPlugInMutex.get();
    }
    if (mutex != nullptr) {
        mutex->unlock();
    }
}

namespace {
// Initialised at compile time, so a manager stored by another file's static initialiser is not
// overwritten later. The pointer is not owned and is never deleted here.
std::atomic<TalvoDeviceManager*> gDeviceManager{nullptr};
} // namespace

void setPlugInDeviceManager(TalvoDeviceManager* manager)
{
    gDeviceManager.store(manager);
}

TalvoDeviceManager* plugInDeviceManager()
{
    return gDeviceManager.load();
}
