/*
 * Keeps the process-wide table that ties object IDs to driver objects and counts the references to
 * each object. The public static methods fetch the single map, reject null or unknown arguments,
 * take mMutex and call the underscore method of the same name, which expects the mutex to be held.
 * An object enters with a count of 1, and lookups add to it. When its last ID is unmapped or its
 * count reaches 0, the entry leaves the list and the object is deleted later on a dispatch queue.
 * Objects that have an IO device are also entered in mIODevices, which is kept in step with the
 * list.
 */
#include "drivers/audioserver/Plug-In/JvASPlugInObjectMap.h"
#include "drivers/tools/StepLog.h"

#include "platform/coreaudio/CADispatchQueue.h"
#include "platform/system/Log.h"

#include <algorithm>
#include <new>
#include <syslog.h>

using platform::log::Channel;

JvASPlugInObjectMap* JvASPlugInObjectMap::sInstance = nullptr;
std::once_flag JvASPlugInObjectMap::sStaticInitializer;
std::atomic<JvASPlugInObjectMap*> JvASPlugInObjectMap::sPublished{nullptr};

namespace {

// A four-character code as text, most significant byte first.
struct FourCC {
    char text[5];
    explicit FourCC(UInt32 code)
    {
        // For 0x61646576 the shifts 24, 16, 8 and 0 give 'a', 'd', 'e', 'v'. Bytes outside
        // printable ASCII become '.', so a zero byte cannot cut the text short.
        for (int i = 0; i < 4; ++i) {
            char c = char(code >> (24 - 8 * i));
            text[i] = (c >= 0x20 && c < 0x7F) ? c : '.';
        }
        text[4] = 0;
    }
};

} // namespace

// Lets std::find in FindByID compare a whole entry with an ID; an entry matches if any of its IDs
// does.
bool JvASPlugInObjectMap::ObjectInfo::operator==(AudioObjectID objectID) const
{
    return std::find(mObjectIDs.begin(), mObjectIDs.end(), objectID) != mObjectIDs.end();
}

// Room for 256 entries up front, so the list does not reallocate until more objects than that are
// mapped.
JvASPlugInObjectMap::JvASPlugInObjectMap() { mObjectInfoList.reserve(256); }

JvASPlugInObjectMap::~JvASPlugInObjectMap() = default;

void JvASPlugInObjectMap::StaticInitializer()
{
    sInstance = new (std::nothrow) JvASPlugInObjectMap();
    if (!sInstance)
        platform::log::Writef(Channel::System, LOG_NOTICE,
                              "JvASPlugInObjectMap::StaticInitializer: failed to create the object map");
}

JvASPlugInObjectMap* JvASPlugInObjectMap::Instance()
{
    // Made once and never destroyed: once published, every entry finds it
    // with one load (the IO entries come here every cycle).
    if (JvASPlugInObjectMap* map = sPublished.load(std::memory_order_acquire))
        return map;
    // Threads racing here wait until the one initialization is done, so the plain read of
    // sInstance below is ordered after its write. If the allocation failed it is not tried again:
    // Instance keeps returning null, which is why each caller checks for it.
    std::call_once(sStaticInitializer, &StaticInitializer);
    if (sInstance)
        sPublished.store(sInstance, std::memory_order_release);
    return sInstance;
}

AudioObjectID JvASPlugInObjectMap::GetNextObjectID()
{
    JvASPlugInObjectMap* map = Instance();
    if (!map)
        return kAudioObjectUnknown;
    CAMutex::Locker lock(map->mMutex);
    return map->_GetNextObjectID();
}

bool JvASPlugInObjectMap::MapObject(AudioObjectID objectID, JvASPlugInObject* object)
{
    JvASPlugInObjectMap* map = Instance();
    if (!map || objectID == kAudioObjectUnknown || !object)
        return false;
    CAMutex::Locker lock(map->mMutex);
    return map->_MapObject(objectID, object);
}

void JvASPlugInObjectMap::UnmapObject(AudioObjectID objectID, JvASPlugInObject* object)
{
    JvASPlugInObjectMap* map = Instance();
    if (!map || objectID == kAudioObjectUnknown || !object)
        return;
    CAMutex::Locker lock(map->mMutex);
    map->_UnmapObject(objectID, object);
}

// A non-null result carries a reference that the caller must give back with ReleaseObject. The
// lookup and the count increment happen under one lock, so the entry cannot be removed between
// them.
JvASPlugInObject* JvASPlugInObjectMap::CopyObjectByObjectID(AudioObjectID objectID)
{
    JvASPlugInObjectMap* map = Instance();
    if (!map || objectID == kAudioObjectUnknown)
        return nullptr;
    CAMutex::Locker lock(map->mMutex);
    return map->_CopyObjectByObjectID(objectID);
}

UInt64 JvASPlugInObjectMap::RetainObject(JvASPlugInObject* object)
{
    JvASPlugInObjectMap* map = Instance();
    if (!map || !object)
        return 0;
    CAMutex::Locker lock(map->mMutex);
    return map->_RetainObject(object);
}

// Returns the references left. 0 means the object was removed, but also that it was not in the
// map, so the pointer must not be used after a 0.
UInt64 JvASPlugInObjectMap::ReleaseObject(JvASPlugInObject* object)
{
    JvASPlugInObjectMap* map = Instance();
    if (!map || !object)
        return 0;
    CAMutex::Locker lock(map->mMutex);
    return map->_ReleaseObject(object);
}

void JvASPlugInObjectMap::Dump()
{
    JvASPlugInObjectMap* map = Instance();
    if (!map)
        return;
    CAMutex::Locker lock(map->mMutex);
    map->_Dump();
}

std::vector<JvASPlugInObjectMap::ObjectInfo>::iterator JvASPlugInObjectMap::FindByID(AudioObjectID objectID)
{
    return std::find(mObjectInfoList.begin(), mObjectInfoList.end(), objectID);
}

std::vector<JvASPlugInObjectMap::ObjectInfo>::iterator
JvASPlugInObjectMap::FindByObject(const JvASPlugInObject* object)
{
    return std::find(mObjectInfoList.begin(), mObjectInfoList.end(), object);
}

AudioObjectID JvASPlugInObjectMap::_GetNextObjectID() { return mNextObjectID++; }

// An ID belongs to one object at most, while an object may have several IDs. Mapping 10 and then
// 11 to object A gives one entry with both IDs; mapping 11 to B afterwards is refused, as is
// mapping 11 to A again.
bool JvASPlugInObjectMap::_MapObject(AudioObjectID objectID, JvASPlugInObject* object)
{
    auto mapped = FindByID(objectID);
    if (mapped != mObjectInfoList.end()) {
        platform::log::Writef(Channel::System, LOG_NOTICE,
                              "HALB_ObjectMap::_MapObject: %d cannot be mapped to object %p because it is already "
                              "mapped to %p",
                              int(objectID), static_cast<void*>(object), static_cast<void*>(mapped->mObject));
        return false;
    }
    auto entry = FindByObject(object);
    if (entry != mObjectInfoList.end()) {
        // A further ID joins the existing entry and leaves the retain count as it was.
        entry->mObjectIDs.push_back(objectID);
        return true;
    }
    // The starting count of 1 is the reference of whoever mapped the object. With one
    // CopyObjectByObjectID the count goes to 2, and two releases then remove the entry.
    mObjectInfoList.push_back(ObjectInfo{object, 1, {objectID}});
    // A failed Publish is only logged; the object stays mapped and the result is still true.
    if (JvASPlugInDevice* device = object->AsIODevice())
        logIfFailed(mIODevices.Publish(objectID, device), "Publish");
    return true;
}

void JvASPlugInObjectMap::_UnmapObject(AudioObjectID objectID, JvASPlugInObject* object)
{
    auto entry = FindByID(objectID);
    // The ID must be mapped to this very object; otherwise the call changes nothing.
    if (entry == mObjectInfoList.end() || entry->mObject != object)
        return;
    auto& ids = entry->mObjectIDs;
    // FindByID matched this entry by the same ID, so the find cannot return end(), which erase
    // would not accept.
    ids.erase(std::find(ids.begin(), ids.end(), objectID));
    mIODevices.WithdrawID(objectID);
    // An entry never stays in the list without an ID. Losing the last one removes the object
    // whatever its retain count is.
    if (ids.empty())
        RemoveEntry(entry);
}

JvASPlugInObject* JvASPlugInObjectMap::_CopyObjectByObjectID(AudioObjectID objectID)
{
    auto entry = FindByID(objectID);
    if (entry == mObjectInfoList.end())
        return nullptr;
    // At the maximum the lookup fails instead of handing out a pointer that no reference covers.
    if (entry->mRetainCount == kMaxRetainCount) {
        platform::log::Writef(Channel::System, LOG_NOTICE,
                              "JvASPlugInObjectMap::_CopyObjectByObjectID: not copying because the reference count "
                              "is at maximum");
        return nullptr;
    }
    ++entry->mRetainCount;
    return entry->mObject;
}

UInt64 JvASPlugInObjectMap::_RetainObject(JvASPlugInObject* object)
{
    auto entry = FindByObject(object);
    if (entry == mObjectInfoList.end())
        return 0;
    // At the maximum the count stays put and is returned unchanged, so the return value alone does
    // not show that a reference was added.
    if (entry->mRetainCount < kMaxRetainCount)
        ++entry->mRetainCount;
    else
        platform::log::Writef(Channel::System, LOG_NOTICE,
                              "JvASPlugInObjectMap::_RetainObject: not retaining because the reference count is at "
                              "maximum");
    return entry->mRetainCount;
}

UInt64 JvASPlugInObjectMap::_ReleaseObject(JvASPlugInObject* object)
{
    auto entry = FindByObject(object);
    if (entry == mObjectInfoList.end())
        return 0;
    // Keeps the decrement below from taking the count under zero.
    if (entry->mRetainCount == 0) {
        platform::log::Writef(Channel::System, LOG_NOTICE,
                              "JvASPlugInObjectMap::_ReleaseObject: not releasing because the reference count is "
                              "already at 0");
        return 0;
    }
    if (--entry->mRetainCount > 0)
        return entry->mRetainCount;
    RemoveEntry(entry);
    return 0;
}

void JvASPlugInObjectMap::RemoveEntry(std::vector<ObjectInfo>::iterator entry)
{
    // The pointer is read first because erase destroys the entry and invalidates the iterator.
    // Once the entry is gone no lookup can hand the object out again, and only then is its
    // deletion queued.
    JvASPlugInObject* object = entry->mObject;
    mObjectInfoList.erase(entry);
    mIODevices.WithdrawDevice(object->AsIODevice());
    // Never in the calling thread nor under the mutex: the object may still
    // be in a call on another thread, and its destructor may use the map.
    CADispatchQueue::GetGlobalSerialQueue().Dispatch(false, [this, object] { DestroyObject(object); });
}

// Runs from the queued block, after RemoveEntry has withdrawn the device from mIODevices. The wait
// has to come before the delete.
void JvASPlugInObjectMap::DestroyObject(JvASPlugInObject* object)
{
    mIODevices.WaitForReaders(); // an IO entry may still be in a call on it
    delete object;
}

// Reads the class IDs through the object pointers, so the mutex must be held: objects are queued
// for deletion only after leaving the list.
void JvASPlugInObjectMap::_Dump() const
{
    auto line = [](const char* format, auto... args) {
        platform::log::Writef(Channel::System, LOG_NOTICE, format, args...);
    };
    line("%s", "HALB_ObjectMap::_Dump:");
    if (mObjectInfoList.empty()) {
        line("%s", "  No Objects");
        return;
    }
    for (const ObjectInfo& info : mObjectInfoList) {
        FourCC classID(info.mObject->GetClassID());
        FourCC baseClassID(info.mObject->GetBaseClassID());
        auto count = static_cast<long long>(info.mRetainCount);
        // The usual case of one ID fits on the object's own line; otherwise that line gives the
        // number of IDs and each follows on a line of its own.
        if (info.mObjectIDs.size() == 1) {
            line("  Object: %p | Class: '%s' | Base Class: '%s' | Ref: %4lld | ID: %d",
                 static_cast<void*>(info.mObject), classID.text, baseClassID.text, count, int(info.mObjectIDs[0]));
            continue;
        }
        line("  Object: %p | Class: '%s' | Base Class: '%s' | Ref: %4lld | Number IDs: %d",
             static_cast<void*>(info.mObject), classID.text, baseClassID.text, count, int(info.mObjectIDs.size()));
        for (size_t i = 0; i < info.mObjectIDs.size(); ++i)
            line("    ID %3d: %d", int(i), int(info.mObjectIDs[i]));
    }
}
