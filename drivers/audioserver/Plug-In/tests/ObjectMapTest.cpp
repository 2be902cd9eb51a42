/*
 * Checks the map from object IDs to reference-counted objects, and the property answers that
 * objects share. Mapping an object starts its count at 1, lookups and retains add to it, and the
 * release that reaches 0 removes the object's IDs and queues its deletion on the global serial
 * queue. Tests of the static functions use the process-wide map and heap objects, and drain that
 * queue before they end. Tests of the unlocked operations use a map of their own with stack
 * objects, so they clear the list by hand and never let a count run out.
 */
#include "drivers/audioserver/Plug-In/tests/DriverFixture.h"

#include "platform/system/Log.h"

#include <atomic>
#include <syslog.h>
#include <thread>

namespace {

using audioserver::test::DrainGlobalQueue;
using audioserver::test::FakeDevice;
using audioserver::test::Global;

// An object that tells on which thread it was destroyed.
class TracedObject : public JvASPlugInObject {
public:
    // The class ID says device although the C++ type is not JvASPlugInDevice; TypedCopyAndReleaser
    // relies on that difference. A null destroyedOn means that nobody wants to know the thread.
    TracedObject(AudioObjectID id, std::thread::id* destroyedOn)
        : JvASPlugInObject(id, kAudioDeviceClassID, kAudioObjectClassID, kAudioObjectPlugInObject),
          mDestroyedOn(destroyedOn)
    {
    }
    ~TracedObject() override
    {
        if (mDestroyedOn)
            *mDestroyedOn = std::this_thread::get_id();
    }

private:
    // Not owned. It is written from the destructor, perhaps on another thread, so the target must
    // outlive the object.
    std::thread::id* mDestroyedOn;
};

// A map of its own, so each test starts from a fresh one; the unlocked
// operations are the ones the process-wide map runs under its mutex.
class LocalMap : public JvASPlugInObjectMap {
public:
    using JvASPlugInObjectMap::_CopyObjectByObjectID;
    using JvASPlugInObjectMap::_Dump;
    using JvASPlugInObjectMap::_GetNextObjectID;
    using JvASPlugInObjectMap::_MapObject;
    using JvASPlugInObjectMap::_ReleaseObject;
    using JvASPlugInObjectMap::_RetainObject;
    using JvASPlugInObjectMap::_UnmapObject;
    using JvASPlugInObjectMap::mObjectInfoList;
    // A derived destructor's body runs before the base's members go away, so the list still exists
    // while the queue empties.
    ~LocalMap() override { DrainGlobalQueue(); } // queued destructions name this map

    // Points into the vector, so the result is good only until an entry is added or removed. Null
    // means that the object is not mapped.
    const ObjectInfo* Entry(const JvASPlugInObject* object) const
    {
        for (const ObjectInfo& info : mObjectInfoList)
            if (info == object)
                return &info;
        return nullptr;
    }
};

TEST(ObjectMapTest, HandsOutIDsFrom32Upward)
{
    LocalMap map;
    EXPECT_EQ(map._GetNextObjectID(), 32u);
    EXPECT_EQ(map._GetNextObjectID(), 33u);
    EXPECT_GE(map.mObjectInfoList.capacity(), 256u);

    AudioObjectID first = JvASPlugInObjectMap::GetNextObjectID();
    // Other tests in the process may have drawn IDs from the shared map already, so only the lower
    // bound and the step of one can be checked.
    EXPECT_GE(first, 32u);
    EXPECT_EQ(JvASPlugInObjectMap::GetNextObjectID(), first + 1);
}

TEST(ObjectMapTest, OneObjectUnderSeveralIDs)
{
    LocalMap map;
    TracedObject a(0, nullptr);
    TracedObject b(0, nullptr);
    platform::log::Capture log;

    ASSERT_TRUE(map._MapObject(5, &a));
    EXPECT_FALSE(map._MapObject(5, &a)) << "an ID in use, even by the same object";
    EXPECT_TRUE(log.Contains("HALB_ObjectMap::_MapObject: 5 cannot be mapped to object"));
    EXPECT_FALSE(map._MapObject(5, &b));
    // A second ID joins the existing entry. The list still has one element, and the count stays at
    // 1, because IDs are not references.
    ASSERT_TRUE(map._MapObject(6, &a));
    ASSERT_EQ(map.mObjectInfoList.size(), 1u);
    EXPECT_EQ(map.Entry(&a)->mObjectIDs, (std::vector<AudioObjectID>{5, 6}));
    EXPECT_EQ(map.Entry(&a)->mRetainCount, 1u);

    // Both the ID and the object must match; otherwise the call changes nothing.
    map._UnmapObject(6, &b); // 6 belongs to a
    map._UnmapObject(7, &a); // not mapped
    EXPECT_EQ(map.Entry(&a)->mObjectIDs.size(), 2u);

    map._UnmapObject(6, &a);
    EXPECT_EQ(map._CopyObjectByObjectID(6), nullptr);
    // The lookup takes a reference for its caller, which raises the count from the mapping's 1 to
    // 2.
    EXPECT_EQ(map._CopyObjectByObjectID(5), &a);
    EXPECT_EQ(map.Entry(&a)->mRetainCount, 2u);
    // The entry stays while it has an ID (the objects are on the stack: the
    // last unmap is not run here, it would queue a delete).
    map.mObjectInfoList.clear();
}

TEST(ObjectMapTest, InvalidArgumentsGiveNeutralResultsWithoutLog)
{
    TracedObject never(0, nullptr);
    platform::log::Capture log;
    EXPECT_EQ(JvASPlugInObjectMap::CopyObjectByObjectID(0), nullptr);
    EXPECT_EQ(JvASPlugInObjectMap::CopyObjectByObjectID(0x7FFFFFF0), nullptr);
    // 0 is the unknown object and can never be mapped, not even to a real object.
    EXPECT_FALSE(JvASPlugInObjectMap::MapObject(0, &never));
    EXPECT_FALSE(JvASPlugInObjectMap::MapObject(0x7FFFFFF0, nullptr));
    EXPECT_EQ(JvASPlugInObjectMap::RetainObject(nullptr), 0u);
    EXPECT_EQ(JvASPlugInObjectMap::RetainObject(&never), 0u);
    EXPECT_EQ(JvASPlugInObjectMap::ReleaseObject(nullptr), 0u);
    EXPECT_EQ(JvASPlugInObjectMap::ReleaseObject(&never), 0u);
    JvASPlugInObjectMap::UnmapObject(0x7FFFFFF0, &never);
    // These refusals are silent, unlike mapping an ID that is in use, which does write a line.
    EXPECT_TRUE(log.Records().empty());
}

TEST(ObjectMapTest, LastReleaseRemovesEveryIDAndDestroysLaterOnTheGlobalQueue)
{
    std::thread::id destroyedOn;
    // On the heap, because the map deletes the object after its last release.
    auto* object = new TracedObject(JvASPlugInObjectMap::GetNextObjectID(), &destroyedOn);
    AudioObjectID own = object->GetObjectID();
    AudioObjectID stream = JvASPlugInObjectMap::GetNextObjectID();
    ASSERT_TRUE(JvASPlugInObjectMap::MapObject(own, object));
    ASSERT_TRUE(JvASPlugInObjectMap::MapObject(stream, object));

    // The global queue is held busy so the destruction cannot overtake the
    // checks below.
    std::atomic<bool> hold{true};
    // Queued without waiting, as a waiting call would never return while hold is set. The queue is
    // serial, so the deletion stays behind this block.
    CADispatchQueue::GetGlobalSerialQueue().Dispatch(false, [&] {
        while (hold)
            std::this_thread::yield();
    });

    // The count runs 1 from mapping, 2 after this lookup and 3 after the retain, then down to 0.
    // The third release gives up the mapping's own reference, and both IDs vanish without any
    // unmap.
    EXPECT_EQ(JvASPlugInObjectMap::CopyObjectByObjectID(stream), object);
    EXPECT_EQ(JvASPlugInObjectMap::RetainObject(object), 3u);
    EXPECT_EQ(JvASPlugInObjectMap::ReleaseObject(object), 2u);
    EXPECT_EQ(JvASPlugInObjectMap::ReleaseObject(object), 1u);
    EXPECT_EQ(JvASPlugInObjectMap::ReleaseObject(object), 0u);
    EXPECT_EQ(JvASPlugInObjectMap::CopyObjectByObjectID(own), nullptr);
    EXPECT_EQ(JvASPlugInObjectMap::CopyObjectByObjectID(stream), nullptr);
    // A default thread ID stands for no thread, so the destructor has not run yet. Reading it here
    // is no race while the queue is held.
    EXPECT_EQ(destroyedOn, std::thread::id()) << "not destroyed in the releasing thread";

    // Must come before the drain, which would otherwise wait forever behind the spinning block.
    // The drain also keeps hold and destroyedOn alive until the queue is done with them.
    hold = false;
    DrainGlobalQueue();
    EXPECT_NE(destroyedOn, std::thread::id());
    EXPECT_NE(destroyedOn, std::this_thread::get_id());
}

TEST(ObjectMapTest, CountAtTheLimits)
{
    LocalMap map;
    TracedObject object(0, nullptr);
    ASSERT_TRUE(map._MapObject(5, &object));
    auto& entry = map.mObjectInfoList[0];
    platform::log::Capture log;

    // Set directly, since reaching the limit by retaining is not practical.
    entry.mRetainCount = JvASPlugInObjectMap::kMaxRetainCount;
    // At the maximum a lookup fails rather than hand out a reference that was not counted.
    // RetainObject has no such way out and returns the unchanged count.
    EXPECT_EQ(map._CopyObjectByObjectID(5), nullptr);
    EXPECT_TRUE(log.Contains("JvASPlugInObjectMap::_CopyObjectByObjectID: not copying because the reference count "
                             "is at maximum"));
    EXPECT_EQ(map._RetainObject(&object), JvASPlugInObjectMap::kMaxRetainCount);
    EXPECT_TRUE(log.Contains("JvASPlugInObjectMap::_RetainObject: not retaining because the reference count is at "
                             "maximum"));

    // The public calls remove an entry when its count reaches 0, so this state has to be forced.
    // The release must not wrap the unsigned count around.
    entry.mRetainCount = 0;
    EXPECT_EQ(map._ReleaseObject(&object), 0u);
    EXPECT_TRUE(log.Contains("JvASPlugInObjectMap::_ReleaseObject: not releasing because the reference count is "
                             "already at 0"));
    EXPECT_EQ(map.mObjectInfoList.size(), 1u) << "nothing changed";
    map.mObjectInfoList.clear();
}

TEST(ObjectMapTest, DumpListsEveryEntry)
{
    LocalMap map;
    {
        platform::log::Capture log;
        map._Dump();
        ASSERT_EQ(log.Records().size(), 2u);
        EXPECT_EQ(log.Records()[0].text, "HALB_ObjectMap::_Dump:");
        EXPECT_EQ(log.Records()[1].text, "  No Objects");
        EXPECT_EQ(log.Records()[1].priority, LOG_NOTICE);
    }
    TracedObject plugIn(1, nullptr);
    FakeDevice device(40);
    EXPECT_TRUE(map._MapObject(1, &plugIn));
    EXPECT_TRUE(map._MapObject(40, &device));
    EXPECT_TRUE(map._MapObject(41, &device));
    // Taken only to raise the device's count to 2, so that the dump shows different counts for the
    // two objects.
    EXPECT_EQ(map._CopyObjectByObjectID(41), &device);

    platform::log::Capture log;
    map._Dump();
    auto records = log.Records();
    // A heading, one line for the plug-in with its single ID, one for the device, and one more for
    // each of the device's two IDs.
    ASSERT_EQ(records.size(), 5u);
    char expected[200];
    std::snprintf(expected, sizeof expected, "  Object: %p | Class: 'adev' | Base Class: 'aobj' | Ref:    1 | ID: 1",
                  static_cast<void*>(&plugIn));
    EXPECT_EQ(records[1].text, expected);
    // The cast to the base comes first because the map stores base pointers, and the address of a
    // base part can differ from that of the whole object.
    std::snprintf(expected, sizeof expected,
                  "  Object: %p | Class: 'adev' | Base Class: 'aobj' | Ref:    2 | Number IDs: 2",
                  static_cast<void*>(static_cast<JvASPlugInObject*>(&device)));
    EXPECT_EQ(records[2].text, expected);
    EXPECT_EQ(records[3].text, "    ID   0: 40");
    EXPECT_EQ(records[4].text, "    ID   1: 41");
    map.mObjectInfoList.clear();
}

TEST(ObjectMapTest, TypedCopyAndReleaser)
{
    auto* object = new TracedObject(JvASPlugInObjectMap::GetNextObjectID(), nullptr);
    ASSERT_TRUE(JvASPlugInObjectMap::MapObject(object->GetObjectID(), object));
    // Not a device: the typed lookup gives nothing and keeps no reference.
    EXPECT_EQ(JvASPlugInObjectMap::CopyObjectOfClassByObjectID<JvASPlugInDevice>(object->GetObjectID()), nullptr);
    {
        // The releaser takes over the reference from the lookup and does not add its own.
        JvASPlugInObjectReleaser<JvASPlugInObject> held(
            JvASPlugInObjectMap::CopyObjectByObjectID(object->GetObjectID()));
        ASSERT_TRUE(held.IsValid());
        EXPECT_EQ(held->GetObjectID(), object->GetObjectID());
        // Mapping, releaser and this retain make 3, so the failed typed lookup above left nothing
        // behind.
        EXPECT_EQ(JvASPlugInObjectMap::RetainObject(object), 3u);
        JvASPlugInObjectMap::ReleaseObject(object);
        JvASPlugInObjectReleaser<JvASPlugInObject> empty(nullptr);
        EXPECT_FALSE(empty.IsValid());
    }
    EXPECT_EQ(JvASPlugInObjectMap::RetainObject(object), 2u) << "the releaser gave its reference back";
    // From 2 to 1, then to 0 on the next line, which queues the deletion that the drain waits for.
    JvASPlugInObjectMap::ReleaseObject(object);
    EXPECT_EQ(JvASPlugInObjectMap::ReleaseObject(object), 0u);
    DrainGlobalQueue();
}

// The properties every object answers.
TEST(ObjectPropertiesTest, BaseAnswers)
{
    FakeDevice object(40);
    struct Case {
        AudioObjectPropertySelector selector;
        UInt32 size;
        UInt32 value;
    };
    // The list of owned objects is a valid property with an empty value: size 0, nothing written,
    // and so no value to compare.
    for (const Case& c : {Case{kAudioObjectPropertyBaseClass, 4, kAudioObjectClassID},
                          Case{kAudioObjectPropertyClass, 4, kAudioDeviceClassID},
                          Case{kAudioObjectPropertyOwner, 4, kAudioObjectPlugInObject},
                          Case{kAudioObjectPropertyOwnedObjects, 0, 0}}) {
        SCOPED_TRACE(c.selector);
        auto address = Global(c.selector);
        EXPECT_TRUE(object.HasProperty(40, 0, address));
        EXPECT_FALSE(object.IsPropertySettable(40, 0, address));
        EXPECT_EQ(object.GetPropertyDataSize(40, 0, address, 0, nullptr), c.size);
        UInt32 value = 0xDEADBEEF;
        UInt32 written = 99;
        object.GetPropertyData(40, 0, address, 0, nullptr, sizeof value, written, &value);
        EXPECT_EQ(written, c.size);
        if (c.size) {
            EXPECT_EQ(value, c.value);
        }
        // These properties exist only in the global scope and on element 0; changing either one
        // alone makes them unknown.
        address.mScope = kAudioObjectPropertyScopeOutput;
        EXPECT_FALSE(object.HasProperty(40, 0, address));
        address.mScope = kAudioObjectPropertyScopeGlobal;
        address.mElement = 1;
        EXPECT_FALSE(object.HasProperty(40, 0, address));
    }
}

// Gives the code of a CAException, or 0 if nothing was thrown. Other exceptions pass through and
// fail the test.
OSStatus Thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CAException& e) {
        return e.GetError();
    }
    return 0;
}

TEST(ObjectPropertiesTest, RefusalsThrowTheirCodes)
{
    FakeDevice object(40);
    auto unknown = Global(CoreAudioFourCC("nada"));
    UInt32 value = 0;
    UInt32 written = 0;
    EXPECT_FALSE(object.HasProperty(40, 0, unknown));
    EXPECT_EQ(Thrown([&] { object.IsPropertySettable(40, 0, unknown); }), kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(Thrown([&] { object.GetPropertyDataSize(40, 0, unknown, 0, nullptr); }),
              kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(Thrown([&] { object.GetPropertyData(40, 0, unknown, 0, nullptr, 4, written, &value); }),
              kAudioHardwareUnknownPropertyError);
    // The qualified name calls the base version even where the fake overrides it. The base sets
    // nothing, so it answers unknown property even for one that can be read.
    EXPECT_EQ(Thrown([&] { object.JvASPlugInObject::SetPropertyData(40, 0, Global(kAudioObjectPropertyClass), 0,
                                                                     nullptr, 4, &value); }),
              kAudioHardwareUnknownPropertyError);

    struct Short {
        AudioObjectPropertySelector selector;
        const char* name;
    };
    // The owned objects are left out, because with a size of 0 no buffer is too small for them.
    for (const Short& s : {Short{kAudioObjectPropertyBaseClass, "kAudioObjectPropertyBaseClass"},
                           Short{kAudioObjectPropertyClass, "kAudioObjectPropertyClass"},
                           Short{kAudioObjectPropertyOwner, "kAudioObjectPropertyOwner"}}) {
        platform::log::Capture log;
        value = 0x11111111;
        written = 77;
        // 3 bytes where 4 are needed: the call throws before it writes, so both markers must still
        // be there afterwards.
        EXPECT_EQ(Thrown([&] { object.GetPropertyData(40, 0, Global(s.selector), 0, nullptr, 3, written, &value); }),
                  kAudioHardwareBadPropertySizeError);
        EXPECT_TRUE(log.Contains(std::string("JvASPlugInObject::GetPropertyData: not enough space for the return "
                                             "value of ") +
                                 s.name));
        EXPECT_EQ(value, 0x11111111u);
        EXPECT_EQ(written, 77u);
    }
}

} // namespace
