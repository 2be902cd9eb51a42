/*
 * Lets a host enumerate a plug-in's buses, switch them on, and save or restore its state through
 * streams, and gives the plug-in a way back to the host. A bus is addressed by media type,
 * direction and index together, so indexes count separately for each type and direction. The
 * layouts are pinned because host and plug-in are built apart.
 */
#pragma once
// The component face of a VST 3 plug-in (buses, activation, state) and the
// host application interface a host hands to initialize.
#include "platform/vst3/FUnknown.h"

namespace Steinberg::Vst {

enum MediaTypes : MediaType { kAudio = 0, kEvent, kNumMediaTypes };
enum BusDirections : BusDirection { kInput = 0, kOutput };
enum BusTypes : BusType { kMain = 0, kAux };
enum IoModes : IoMode { kSimple = 0, kAdvanced, kOfflineProcessing };

struct BusInfo {
    enum BusFlags : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};
// String128 is 128 UTF-16 units, 256 bytes, so name runs from 12 to 268 and two 4-byte fields
// bring the size to 276.
static_assert(sizeof(BusInfo) == 276);
static_assert(offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12 &&
              offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};
static_assert(sizeof(RoutingInfo) == 12);

class IComponent : public IPluginBase {
public:
    [[nodiscard]] virtual tresult getControllerClassId(TUID classId) = 0;
    [[nodiscard]] virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    [[nodiscard]] virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    [[nodiscard]] virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    [[nodiscard]] virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    [[nodiscard]] virtual tresult setActive(TBool state) = 0;
    [[nodiscard]] virtual tresult setState(IBStream* state) = 0;
    [[nodiscard]] virtual tresult getState(IBStream* state) = 0;
    static inline const UID iid{0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802};
};

class IHostApplication : public FUnknown {
public:
    [[nodiscard]] virtual tresult getName(String128 name) = 0;
    // cid names the class to make and iid the interface wanted from it, which comes back through
    // obj.
    [[nodiscard]] virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
    static inline const UID iid{0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5};
};

} // namespace Steinberg::Vst
