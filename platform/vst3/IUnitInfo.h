/*
 * Lets a host walk a plug-in's units and program lists by index, then use the ids found there for
 * later calls. Units form a tree through parentUnitId and refer to a program list through
 * programListId. IUnitInfo is the plug-in's side; IUnitHandler is the host's, told when the
 * selection or a program list changes.
 */
#pragma once
// Units: the plug-in's groups of parameters as the host lists them, and the
// host's side that hears of a unit selected by the plug-in.
#include "platform/vst3/FUnknown.h"

namespace Steinberg::Vst {

struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};
// Two 4-byte ids put name at 8, its 256 bytes end at 264 and the last id makes 268.
static_assert(sizeof(UnitInfo) == 268);
static_assert(offsetof(UnitInfo, name) == 8 && offsetof(UnitInfo, programListId) == 264);

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};
static_assert(sizeof(ProgramListInfo) == 264);

class IUnitHandler : public FUnknown {
public:
    [[nodiscard]] virtual tresult notifyUnitSelection(UnitID unitId) = 0;
    [[nodiscard]] virtual tresult notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;
    static inline const UID iid{0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56};
};

class IUnitInfo : public FUnknown {
public:
    virtual int32 getUnitCount() = 0;
    [[nodiscard]] virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 getProgramListCount() = 0;
    [[nodiscard]] virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    [[nodiscard]] virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    [[nodiscard]] virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, CStringA attributeId,
                                   String128 attributeValue) = 0;
    [[nodiscard]] virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    [[nodiscard]] virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch, String128 name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    [[nodiscard]] virtual tresult selectUnit(UnitID unitId) = 0;
    [[nodiscard]] virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel, UnitID& unitId) = 0;
    // A negative programIndex makes the first argument a unit id; otherwise it is a program list
    // id and the index picks the program.
    [[nodiscard]] virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;
    static inline const UID iid{0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1};
};

} // namespace Steinberg::Vst
