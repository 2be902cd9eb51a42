#pragma once
// State every plug-in object of a process shares: the number of living
// objects and the recursive mutex `gPlugInMutex`, created by the first
// object and destroyed with the last (the device object takes it around
// opening and closing the synthesizer). Construction and destruction run on
// the host's main thread.
#include <cstdint>

// Counts one more object; the first creates the mutex.
void registerPlugInInstance();
// Counts one less; the last destroys the mutex.
void unregisterPlugInInstance();
int32_t plugInInstanceCount();
// Whether the mutex exists now (between the first object and the last).
bool plugInMutexExists();
// How many times the mutex was made in this process (tests).
uint32_t plugInMutexGeneration();

// Lock and unlock the process-wide mutex; nothing while no object lives.
void lockPlugInMutex();
void unlockPlugInMutex();
