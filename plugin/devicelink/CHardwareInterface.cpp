#include "plugin/devicelink/CHardwareInterface.h"

#include <algorithm>

void CHardwareInterfaceListener::deviceConnected(CHardwareInterface*) {}
void CHardwareInterfaceListener::deviceDisconnected(CHardwareInterface*) {}
void CHardwareInterfaceListener::deviceChanged(CHardwareInterface*) {}

void CHardwareInterface::addListener(CHardwareInterfaceListener* listener)
{
    if (std::find(mListeners.begin(), mListeners.end(), listener) == mListeners.end())
        mListeners.push_back(listener);
}

void CHardwareInterface::removeListener(CHardwareInterfaceListener* listener)
{
    const auto found = std::find(mListeners.begin(), mListeners.end(), listener);
    if (found != mListeners.end())
        mListeners.erase(found);
}

void CHardwareInterface::notifyConnected()
{
    // A copy: a listener may unregister itself while it is told.
    const std::vector<CHardwareInterfaceListener*> listeners = mListeners;
    for (CHardwareInterfaceListener* listener : listeners)
        listener->deviceConnected(this);
}

void CHardwareInterface::notifyDisconnected()
{
    const std::vector<CHardwareInterfaceListener*> listeners = mListeners;
    for (CHardwareInterfaceListener* listener : listeners)
        listener->deviceDisconnected(this);
}
