#pragma once
// The process-wide object map: hands out object IDs, maps IDs to objects
// (one object may answer to several IDs), counts references and queues an
// object's destruction on the kit's global serial queue when its last
// reference is given back. Every public operation takes the map's mutex and
// calls its unlocked twin (leading underscore). A device is also published,
// under the ID it is first mapped to, for the IO entries' look-up without the
// mutex (JvASIODeviceSlots.h); its deletion waits until no entry holds it.
#include "drivers/audioserver/Plug-In/JvASIODeviceSlots.h"
#include "drivers/audioserver/Plug-In/JvASPlugInObject.h"
#include "platform/coreaudio/CAMutex.h"

#include <atomic>
#include <mutex>
#include <vector>

class JvASPlugInObjectMap {
public:
    struct ObjectInfo {
        JvASPlugInObject* mObject = nullptr; // not owned beyond the count
        UInt64 mRetainCount = 0;
        std::vector<AudioObjectID> mObjectIDs; // mapping order; never empty in the map

        bool operator==(const JvASPlugInObject* object) const { return mObject == object; }
        bool operator==(AudioObjectID objectID) const;
    };

    static constexpr UInt64 kMaxRetainCount = ~UInt64(0);
    static constexpr AudioObjectID kFirstObjectID = 32;

    virtual ~JvASPlugInObjectMap();

    static AudioObjectID GetNextObjectID();
    [[nodiscard]] static bool MapObject(AudioObjectID objectID, JvASPlugInObject* object);
    static void UnmapObject(AudioObjectID objectID, JvASPlugInObject* object);
    // The object mapped under the ID with one new reference, or null.
    [[nodiscard]] static JvASPlugInObject* CopyObjectByObjectID(AudioObjectID objectID);
    // The same lookup, as a T: null when the object found is not a T.
    template <class T>
    [[nodiscard]] static T* CopyObjectOfClassByObjectID(AudioObjectID objectID);
    // The count after the call; 0 for an object not in the map.
    static UInt64 RetainObject(JvASPlugInObject* object);
    // The count after the call; 0 once the object has left the map.
    static UInt64 ReleaseObject(JvASPlugInObject* object);
    static void Dump();
    // The devices published for the IO entries; null without a map. Inline:
    // once the map is made, one load (the IO entries come here every cycle).
    static JvASIODeviceSlots* IODevices()
    {
        JvASPlugInObjectMap* map = sPublished.load(std::memory_order_acquire);
        if (!map)
            map = Instance();
        return map ? &map->mIODevices : nullptr;
    }

protected:
    JvASPlugInObjectMap();

    AudioObjectID _GetNextObjectID();
    [[nodiscard]] bool _MapObject(AudioObjectID objectID, JvASPlugInObject* object);
    void _UnmapObject(AudioObjectID objectID, JvASPlugInObject* object);
    [[nodiscard]] JvASPlugInObject* _CopyObjectByObjectID(AudioObjectID objectID);
    UInt64 _RetainObject(JvASPlugInObject* object);
    UInt64 _ReleaseObject(JvASPlugInObject* object);
    void _Dump() const;

    // Deletes the object; null is ignored. Runs on the global serial queue.
    void DestroyObject(JvASPlugInObject* object);

    CAMutex mMutex{"JvASPlugInObjectMap Mutex"};
    AudioObjectID mNextObjectID = kFirstObjectID;
    std::vector<ObjectInfo> mObjectInfoList;
    JvASIODeviceSlots mIODevices;

private:
    static void StaticInitializer();
    static JvASPlugInObjectMap* Instance(); // runs the initializer once
    std::vector<ObjectInfo>::iterator FindByID(AudioObjectID objectID);
    std::vector<ObjectInfo>::iterator FindByObject(const JvASPlugInObject* object);
    // Removes the entry and queues the object's destruction.
    void RemoveEntry(std::vector<ObjectInfo>::iterator entry);

    static JvASPlugInObjectMap* sInstance;
    static std::once_flag sStaticInitializer;
    static std::atomic<JvASPlugInObjectMap*> sPublished; // sInstance once made
};

template <class T>
T* JvASPlugInObjectMap::CopyObjectOfClassByObjectID(AudioObjectID objectID)
{
    JvASPlugInObject* object = CopyObjectByObjectID(objectID);
    if (!object)
        return nullptr;
    if (T* typed = dynamic_cast<T*>(object))
        return typed;
    ReleaseObject(object); // another class: no operation of T may run on it
    return nullptr;
}

// Holds one reference from a copy operation and gives it back when it leaves
// its scope. Neither copied nor reassigned.
template <class T>
class JvASPlugInObjectReleaser {
public:
    explicit JvASPlugInObjectReleaser(T* object) : mObject(object) {}
    ~JvASPlugInObjectReleaser() { JvASPlugInObjectMap::ReleaseObject(mObject); }
    JvASPlugInObjectReleaser(const JvASPlugInObjectReleaser&) = delete;
    JvASPlugInObjectReleaser& operator=(const JvASPlugInObjectReleaser&) = delete;

    bool IsValid() const { return mObject != nullptr; }
    T* operator->() const { return mObject; }
    operator T*() const { return mObject; }

private:
    T* mObject;
};
