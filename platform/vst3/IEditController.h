/*
 * Describes parameters to a host and carries edits in both directions. The host walks indexes 0 to
 * getParameterCount() - 1 to learn ids, then addresses parameters by id; it pushes values with
 * setParamNormalized, while the plug-in's own edits go out through the IComponentHandler given to
 * setComponentHandler. Values cross these interfaces normalized to 0..1, apart from the plain
 * values of the two conversion methods.
 */
#pragma once
// The edit-controller face of a VST 3 plug-in (parameters, the component
// handler, views), its second interface (knob mode, help, about box) and the
// MIDI controller mapping.
#include "platform/vst3/FUnknown.h"

namespace Steinberg {
// A declaration is enough since only a pointer to it is used here, which keeps IPlugView.h out of
// this header.
class IPlugView;
}

namespace Steinberg::Vst {

struct ParameterInfo {
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Zero means continuous; n means n + 1 positions, so 3 gives normalized values 0, 1/3, 2/3 and
    // 1.
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};
static_assert(sizeof(ParameterInfo) == 792);
static_assert(offsetof(ParameterInfo, title) == 4 && offsetof(ParameterInfo, shortTitle) == 260 &&
              offsetof(ParameterInfo, units) == 516 && offsetof(ParameterInfo, stepCount) == 772 &&
              offsetof(ParameterInfo, defaultNormalizedValue) == 776 && offsetof(ParameterInfo, unitId) == 784 &&
              offsetof(ParameterInfo, flags) == 788);

// Bits to be combined in one restartComponent call: latency and titles together are 8 + 16 = 24.
enum RestartFlags : int32 {
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
};

enum KnobModes : KnobMode { kCircularMode = 0, kRelativCircularMode, kLinearMode };

class IComponentHandler : public FUnknown {
public:
    // Opens a gesture that endEdit must close for the same id; the performEdit calls between them
    // form one edit for automation recording.
    [[nodiscard]] virtual tresult beginEdit(ParamID id) = 0;
    [[nodiscard]] virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    [[nodiscard]] virtual tresult endEdit(ParamID id) = 0;
    [[nodiscard]] virtual tresult restartComponent(int32 flags) = 0;
    static inline const UID iid{0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6};
};

class IEditController : public IPluginBase {
public:
    // Takes the stream the component's getState wrote, so the controller can match it; setState
    // takes the controller's own data.
    [[nodiscard]] virtual tresult setComponentState(IBStream* state) = 0;
    [[nodiscard]] virtual tresult setState(IBStream* state) = 0;
    [[nodiscard]] virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    [[nodiscard]] virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    [[nodiscard]] virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    [[nodiscard]] virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    [[nodiscard]] virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    [[nodiscard]] virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    [[nodiscard]] virtual IPlugView* createView(FIDString name) = 0;
    static inline const UID iid{0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E};
};

class IEditController2 : public FUnknown {
public:
    [[nodiscard]] virtual tresult setKnobMode(KnobMode mode) = 0;
    // A nonzero onlyCheck asks whether help exists without opening it.
    [[nodiscard]] virtual tresult openHelp(TBool onlyCheck) = 0;
    [[nodiscard]] virtual tresult openAboutBox(TBool onlyCheck) = 0;
    static inline const UID iid{0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038};
};

class IMidiMapping : public FUnknown {
public:
    [[nodiscard]] virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                ParamID& id) = 0;
    static inline const UID iid{0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5};
};

// The view name hosts ask createView for.
namespace ViewType {
constexpr const char8 kEditor[] = "editor";
}

} // namespace Steinberg::Vst
