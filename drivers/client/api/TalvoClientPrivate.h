#pragma once
// What a TalvoClient keeps behind its private pointer: the open device, the
// discovery, the discovery client bound to the program's object, the cached
// version words, and the lock that keeps the program's tc_ calls and the
// library's own removal path apart.
#include "drivers/client/api/TalvoClient.h"
#include "drivers/client/discovery/TalvoDeviceManagerClient.h"

#include "platform/system/Mutex.h"

#include <mutex>

class OSXDeviceManager;
class QvOSXDevice;

// The discovery client's view of a TalvoClient.
class TalvoClientLink {
public:
    explicit TalvoClientLink(TalvoClient* client) : mClient(client) {}
    void talvoAttached(void* id) { mClient->talvoAttached(id); }
    void talvoDetached(void* id) { mClient->talvoDetached(id); }
    void usbMessage(void* id, long kind, long a, long b) { mClient->usbMessage(id, kind, a, b); }
    void closeIfOpen(void* id);

private:
    TalvoClient* mClient;
};

struct TalvoClientPrivate {
    QvOSXDevice* mpDevice = nullptr;
    OSXDeviceManager* mpDeviceManager = nullptr;
    TalvoDeviceManagerClient<TalvoClientLink>* mpManagerClient = nullptr;
    unsigned long mAudioDriverVersion = 0;
    unsigned long mHostInterfaceVersion = 0;

    TalvoClientLink mLink;
    // Held by every tc_ call and by the removal's close; never while the
    // program is called back.
    platform::RecursiveMutex mLock;

    explicit TalvoClientPrivate(TalvoClient* client) : mLink(client) {}
};
