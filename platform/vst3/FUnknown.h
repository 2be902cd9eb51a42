/*
 * Fixes the method order and record layouts that a host and a plug-in built by different compilers
 * must share. Each interface derives from FUnknown and carries an iid, which queryInterface
 * compares to decide what pointer to hand out. The factory describes its classes in the records
 * below and makes objects by class ID. Moving, adding or removing a virtual method or a field
 * breaks binaries already built, and the static_asserts catch this for the records only.
 */
#pragma once
// The base interfaces of the VST 3 binary interface: FUnknown, the plug-in
// base, the byte stream and the plug-in factory with its records. Methods
// stand in their published order; records in their published layouts.
#include "platform/vst3/Vst3Types.h"

namespace Steinberg {

// Has no virtual destructor, as that would add entries to the method table; objects are let go
// through release() instead.
class FUnknown {
public:
    [[nodiscard]] virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
    // A static member, so it takes no room in the object or its method table.
    static inline const UID iid{0x00000000, 0x00000000, 0xC0000000, 0x00000046};
};

class IPluginBase : public FUnknown {
public:
    [[nodiscard]] virtual tresult initialize(FUnknown* context) = 0;
    [[nodiscard]] virtual tresult terminate() = 0;
    static inline const UID iid{0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625};
};

class IBStream : public FUnknown {
public:
    enum IStreamSeekMode { kIBSeekSet = 0, kIBSeekCur, kIBSeekEnd };
    [[nodiscard]] virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead = nullptr) = 0;
    [[nodiscard]] virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten = nullptr) = 0;
    [[nodiscard]] virtual tresult seek(int64 pos, int32 mode, int64* result = nullptr) = 0;
    [[nodiscard]] virtual tresult tell(int64* pos) = 0;
    static inline const UID iid{0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B};
};

struct PFactoryInfo {
    enum FactoryFlags : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        // Bit 2 is passed over: the value is 8, not 4.
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4,
    };
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};
static_assert(sizeof(PFactoryInfo) == 452);
// Each offset is the sum of the sizes before it: 64, 64 + 256 = 320, 320 + 128 = 448, and with the
// 4 bytes of flags 452 in all.
static_assert(offsetof(PFactoryInfo, url) == 64 && offsetof(PFactoryInfo, email) == 320 &&
              offsetof(PFactoryInfo, flags) == 448);

struct PClassInfo {
    // The largest int32, for a class without a limit on its instances.
    enum { kManyInstances = 0x7FFFFFFF };
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};
static_assert(sizeof(PClassInfo) == 116);
static_assert(offsetof(PClassInfo, cardinality) == 16 && offsetof(PClassInfo, category) == 20 &&
              offsetof(PClassInfo, name) == 52);

// Starts with the same fields as PClassInfo, so its first 116 bytes have the same layout and the
// new fields follow.
struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};
static_assert(sizeof(PClassInfo2) == 440);
// The 116 shared bytes, then 4 for the flags, 128 for the subcategories and three strings of 64:
// 120, 248, 312, 376 and 440 at the end.
static_assert(offsetof(PClassInfo2, classFlags) == 116 && offsetof(PClassInfo2, subCategories) == 120 &&
              offsetof(PClassInfo2, vendor) == 248 && offsetof(PClassInfo2, version) == 312 &&
              offsetof(PClassInfo2, sdkVersion) == 376);

class IPluginFactory : public FUnknown {
public:
    [[nodiscard]] virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    [[nodiscard]] virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // On success the caller owns a reference to the object in obj and must release it.
    [[nodiscard]] virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
    static inline const UID iid{0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F};
};

// Adds its method after the inherited ones, so code that knows only IPluginFactory finds those in
// their old places.
class IPluginFactory2 : public IPluginFactory {
public:
    [[nodiscard]] virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
    static inline const UID iid{0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB};
};

// The category of audio processor classes.
constexpr const char8 kVstAudioEffectClass[] = "Audio Module Class";

// The module's exported entry: the factory, with a reference for the caller.
using GetFactoryProc = IPluginFactory* (*)();

} // namespace Steinberg
