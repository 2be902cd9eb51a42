#pragma once
// State every plug-in object of a process shares: the number of living
// objects and the recursive mutex `gPlugInMutex`, created by the first
// object and destroyed with the last (the device object takes it around
// opening and closing the synthesizer). Construction and destruction run on
// the host's main thread.
#include <cstdint>

class TalvoDeviceManager;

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

// The process's device registry, made by the plug-in core's static
// initialisers (null where no deliverable made one, as in unit tests).
void setPlugInDeviceManager(TalvoDeviceManager* manager);
TalvoDeviceManager* plugInDeviceManager();
