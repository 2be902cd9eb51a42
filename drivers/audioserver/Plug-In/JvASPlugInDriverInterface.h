#pragma once
// The driver's outer layer: the CFPlugIn factory, the AudioServerPlugIn
// interface table with its 22 entries, the driver reference handed to the
// host and the reference count.
#include "platform/coreaudio/AudioServerPlugIn.h"

#include <atomic>

extern "C" __attribute__((visibility("default"))) void* JvASPlugInCreate(CFAllocatorRef allocator,
                                                                         CFUUIDRef requestedTypeUUID);

extern AudioServerPlugInDriverInterface gAudioServerPlugInDriverInterface;
extern AudioServerPlugInDriverInterface* gAudioServerPlugInDriverInterfacePtr;
// The one driver reference: every entry compares its first argument with it.
extern AudioServerPlugInDriverRef gAudioServerPlugInDriverRef;
// 1 at load; no reference is given out beyond kDriverRefCountCeiling.
extern std::atomic<UInt32> gAudioServerPlugInDriverRefCount;
constexpr UInt32 kDriverRefCountCeiling = 4294967295u;

// The oldest Darwin major release the factory accepts (OS X 10.9).
constexpr int kMinimumDarwinRelease = 13;

// The bundle identifier of the DJ application that AddDeviceClient keeps
// off the device (compared ignoring case).
#define kJvASRefusedClientBundleID "com.rivalmix.itch"
