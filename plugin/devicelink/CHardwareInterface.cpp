/*
 * Keeps the registered listeners and tells them, in order of registration, that a device came or
 * went, with one lock over both the list and the calls.
 */
#include "plugin/devicelink/CHardwareInterface.h"

#include <algorithm>
#include <mutex>

// Empty defaults let a listener override just the events it needs.
void CHardwareInterfaceListener::deviceConnected(CHardwareInterface*) {}
void CHardwareInterfaceListener::deviceDisconnected(CHardwareInterface*) {}
void CHardwareInterfaceListener::deviceChanged(CHardwareInterface*) {}

void CHardwareInterface::addListener(CHardwareInterfaceListener* listener)
{
    std::lock_guard<platform::RecursiveMutex> hold(mListenersLock);
    // A listener added twice is still told once, and one removal takes it out.
    if (std::find(mListeners.begin(), mListeners.end(), listener) == mListeners.end())
        mListeners.push_back(listener);
}

void CHardwareInterface::removeListener(CHardwareInterfaceListener* listener)
{
    std::lock_guard<platform::RecursiveMutex> hold(mListenersLock);
    const auto found = std::find(mListeners.begin(), mListeners.end(), listener);
    if (found != mListeners.end())
        mListeners.erase(found);
}

void CHardwareInterface::notifyConnected()
{
    // Held through the calls, so a removal on another thread returns only once the round is over.
    std::lock_guard<platform::RecursiveMutex> hold(mListenersLock);
    // A copy: a listener may unregister itself while it is told.
    const std::vector<CHardwareInterfaceListener*> listeners = mListeners;
    for (CHardwareInterfaceListener* listener : listeners)
        listener->deviceConnected(this);
}

void CHardwareInterface::notifyDisconnected()
{
    std::lock_guard<platform::RecursiveMutex> hold(mListenersLock);
    // A listener that another removes during the round is still called from this copy, so it must
    // outlive the round.
    const std::vector<CHardwareInterfaceListener*> listeners = mListeners;
    for (CHardwareInterfaceListener* listener : listeners)
        listener->deviceDisconnected(this);
}
