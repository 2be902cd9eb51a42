#pragma once
// The kit's plug-in object that is both audio processor and edit controller:
// its buses, the processing set-up, the host's component handler (kept with
// a reference) and the edit gestures forwarded to it, and the defaults of
// every operation a plug-in leaves alone. The component's and the
// controller's state operations are one pair: they are the same object.
#include "platform/vst3/IAudioProcessor.h"
#include "platform/vst3/IComponent.h"
#include "platform/vst3/IEditController.h"
#include "platform/vst3/FObject.h"

#include <string>
#include <vector>

namespace Steinberg::Vst {

class SingleComponentEffect : public FObject,
                              public IComponent,
                              public IAudioProcessor,
                              public IEditController,
                              public IEditController2 {
public:
    SingleComponentEffect() = default;
    ~SingleComponentEffect() override;

    // FUnknown
    [[nodiscard]] tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    // IPluginBase: keeps the host context; terminate removes the buses.
    [[nodiscard]] tresult initialize(FUnknown* context) override;
    [[nodiscard]] tresult terminate() override;

    // IComponent
    [[nodiscard]] tresult getControllerClassId(TUID) override { return kNotImplemented; }
    [[nodiscard]] tresult setIoMode(IoMode) override { return kNotImplemented; }
    int32 getBusCount(MediaType type, BusDirection dir) override;
    [[nodiscard]] tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
    [[nodiscard]] tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    [[nodiscard]] tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    [[nodiscard]] tresult setActive(TBool) override { return kResultOk; }
    [[nodiscard]] tresult setState(IBStream*) override { return kNotImplemented; }
    [[nodiscard]] tresult getState(IBStream*) override { return kNotImplemented; }

    // IAudioProcessor
    [[nodiscard]] tresult setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*, int32) override { return kResultFalse; }
    [[nodiscard]] tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    // Only 32-bit samples.
    [[nodiscard]] tresult canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 getLatencySamples() override { return 0; }
    // Keeps the set-up; kResultFalse for a sample size it cannot process.
    [[nodiscard]] tresult setupProcessing(ProcessSetup& setup) override;
    [[nodiscard]] tresult setProcessing(TBool) override { return kNotImplemented; }
    [[nodiscard]] tresult process(ProcessData&) override { return kResultOk; }
    uint32 getTailSamples() override { return 0; }

    // IEditController
    [[nodiscard]] tresult setComponentState(IBStream*) override { return kNotImplemented; }
    int32 getParameterCount() override { return 0; }
    [[nodiscard]] tresult getParameterInfo(int32, ParameterInfo&) override { return kResultFalse; }
    [[nodiscard]] tresult getParamStringByValue(ParamID, ParamValue, String128) override { return kResultFalse; }
    [[nodiscard]] tresult getParamValueByString(ParamID, TChar*, ParamValue&) override { return kResultFalse; }
    ParamValue normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue getParamNormalized(ParamID) override { return 0.0; }
    [[nodiscard]] tresult setParamNormalized(ParamID, ParamValue) override { return kResultFalse; }
    [[nodiscard]] tresult setComponentHandler(IComponentHandler* handler) override;
    [[nodiscard]] IPlugView* createView(FIDString) override { return nullptr; }

    // IEditController2
    [[nodiscard]] tresult setKnobMode(KnobMode) override { return kResultFalse; }
    [[nodiscard]] tresult openHelp(TBool) override { return kResultFalse; }
    [[nodiscard]] tresult openAboutBox(TBool) override { return kResultFalse; }

    // Edit gestures to the component handler; kResultFalse without one.
    [[nodiscard]] virtual tresult beginEdit(ParamID id);
    [[nodiscard]] virtual tresult performEdit(ParamID id, ParamValue valueNormalized);
    [[nodiscard]] virtual tresult endEdit(ParamID id);

    IComponentHandler* getComponentHandler() const { return mComponentHandler; }
    FUnknown* getHostContext() const { return mHostContext; }
    const ProcessSetup& getProcessSetup() const { return mProcessSetup; }

protected:
    // Buses, in the order added; stereo and default-active unless told.
    void addAudioInput(const char* name, SpeakerArrangement arr, BusType type = kMain,
                       uint32 flags = BusInfo::kDefaultActive);
    void addAudioOutput(const char* name, SpeakerArrangement arr, BusType type = kMain,
                        uint32 flags = BusInfo::kDefaultActive);
    void addEventInput(const char* name, int32 channels = 16, BusType type = kMain,
                       uint32 flags = BusInfo::kDefaultActive);
    void removeAllBusses();

private:
    struct Bus {
        std::string name;
        MediaType mediaType;
        BusDirection direction;
        int32 channelCount;
        BusType busType;
        uint32 flags;
        SpeakerArrangement arrangement;
        bool active;
    };
    void addBus(const char* name, MediaType type, BusDirection dir, int32 channels, BusType busType, uint32 flags,
                SpeakerArrangement arr);
    Bus* findBus(MediaType type, BusDirection dir, int32 index);

    std::vector<Bus> mBuses;
    FUnknown* mHostContext = nullptr;
    IComponentHandler* mComponentHandler = nullptr;
    ProcessSetup mProcessSetup{kRealtime, kSample32, 1024, 44100.0};
};

} // namespace Steinberg::Vst
