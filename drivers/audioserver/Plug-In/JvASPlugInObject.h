#pragma once
// The base of every object the driver shows to the Core Audio host: its
// identity (object ID, class, base class, owner), its active flag, and the
// properties every object has. Failures are thrown as CAException.
#include "platform/coreaudio/AudioHardwareBase.h"

#include <atomic>
#include <cstdint>
#include <sys/types.h>

class JvASPlugInDevice;

class JvASPlugInObject {
public:
    JvASPlugInObject(AudioObjectID objectID, AudioClassID classID, AudioClassID baseClassID, AudioObjectID ownerID);

    virtual void Activate();
    virtual void Deactivate();
    virtual ~JvASPlugInObject();

    // The object ID argument is the ID the host asked about: one object may
    // answer to several.
    virtual bool HasProperty(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address) const;
    virtual bool IsPropertySettable(AudioObjectID objectID, pid_t clientPID,
                                    const AudioObjectPropertyAddress& address) const;
    virtual UInt32 GetPropertyDataSize(AudioObjectID objectID, pid_t clientPID,
                                       const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                       const void* qualifierData) const;
    virtual void GetPropertyData(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                                 UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                 UInt32& outDataSize, void* outData) const;
    virtual void SetPropertyData(AudioObjectID objectID, pid_t clientPID, const AudioObjectPropertyAddress& address,
                                 UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                 const void* data);

    // The device behind the object for the IO entries; null for any other
    // object.
    virtual JvASPlugInDevice* AsIODevice() { return nullptr; }

    bool IsActive() const { return mIsActive.load(std::memory_order_acquire); }
    AudioObjectID GetObjectID() const { return mObjectID; }
    AudioClassID GetClassID() const { return mClassID; }
    AudioClassID GetBaseClassID() const { return mBaseClassID; }
    // The object ID as the reference constant of IOKit notifications.
    void* GetObjectIDAsPtr() const { return reinterpret_cast<void*>(uintptr_t(mObjectID)); }

    // Scope global, element 0: where the object-wide properties live.
    static bool IsGlobalMain(const AudioObjectPropertyAddress& address);
    // Logs "<owner>: not enough space for the return value of <name>" and
    // throws '!siz' when size is below needed.
    static void RequireSpace(UInt32 size, UInt32 needed, const char* owner, const char* name);

protected:

    const AudioObjectID mObjectID;
    const AudioClassID mClassID;
    const AudioClassID mBaseClassID;
    const AudioObjectID mOwnerID;
    std::atomic<bool> mIsActive{false};
};
