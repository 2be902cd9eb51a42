#pragma once
// What a TalvoClient keeps behind its private pointer: the open device, the
// discovery, the discovery client bound to the program's object, the cached
// version words, and the locks that keep the program's tc_ calls, the
// library's own removal path and the record's own end apart.
#include "drivers/client/api/TalvoClient.h"
#include "drivers/client/discovery/TalvoDeviceManagerClient.h"

#include "platform/system/Mutex.h"

#include <atomic>

class OSXDeviceManager;
class QvOSXDevice;

// The discovery client's view of a TalvoClient. Each callback is told
// inside a callback frame of its client (TalvoClient.cpp), so that the
// calls the program makes there know where they are made.
class TalvoClientLink {
public:
    explicit TalvoClientLink(TalvoClient* client) : mClient(client) {}
    void talvoAttached(void* id);
    void talvoDetached(void* id);
    void usbMessage(void* id, long kind, long a, long b);
    void closeIfOpen(void* id);
    TalvoClient* client() const { return mClient; }

private:
    TalvoClient* mClient;
};

struct TalvoClientPrivate {
    QvOSXDevice* mpDevice = nullptr;
    OSXDeviceManager* mpDeviceManager = nullptr;
    TalvoDeviceManagerClient<TalvoClientLink>* mpManagerClient = nullptr;
    // Read from inside usbIOProc without the lock too.
    std::atomic<unsigned long> mAudioDriverVersion{0};
    std::atomic<unsigned long> mHostInterfaceVersion{0};

    TalvoClientLink mLink;
    // Held by every tc_ call (but those made inside the client's usbIOProc,
    // which use the record the IOProc was registered with) and by the
    // removal's close; never while the program is called back.
    platform::RecursiveMutex mLock;
    // Held by tc_init and tc_term for their whole run: an end asked for
    // while the set-up is under way waits for it.
    platform::Mutex mLifeLock;
    // The calls holding the record (TalvoClient.cpp: the record's life),
    // and whether the client's pointer has let go of it; both under the
    // records' lock.
    int mUsers = 0;
    bool mDetached = false;

    explicit TalvoClientPrivate(TalvoClient* client) : mLink(client) {}
};
