// A module built on the kit for the test host's own tests: one instrument
// class with an event input and one stereo output, a 4-byte state (the
// number of events seen), output samples of the last note's velocity, and a
// view of 320 x 200 that asks its frame for that size when attached.
#include "platform/vst3/CPluginFactory.h"
#include "platform/system/testing/SetupStep.h"
#include "platform/vst3/CPluginView.h"
#include "platform/vst3/ModuleEntry.h"
#include "platform/vst3/SingleComponentEffect.h"

#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

const UID kProbeClass{0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
int gModuleEntries = 0;

class ProbeView : public CPluginView {
public:
    tresult isPlatformTypeSupported(FIDString type) override
    {
        return std::strcmp(type, kPlatformTypeNSView) == 0 ? kResultTrue : kNotImplemented;
    }
    tresult attached(void* parent, FIDString type) override
    {
        if (const tresult base = CPluginView::attached(parent, type); base != kResultOk)
            return base;
        ViewRect rect{0, 0, 320, 200};
        setRect(rect);
        // A frame that keeps its size leaves the view at it: the probe is shown either way.
        if (getFrame())
            (void)getFrame()->resizeView(this, &rect);
        return kResultOk;
    }
};

class ProbeEffect : public SingleComponentEffect {
public:
    tresult initialize(FUnknown* context) override
    {
        const tresult result = SingleComponentEffect::initialize(context);
        addAudioOutput("Out", SpeakerArr::kStereo);
        addEventInput("Events", 16);
        return result;
    }
    int32 getParameterCount() override { return 1; }
    tresult getParameterInfo(int32 index, ParameterInfo& info) override
    {
        if (index != 0)
            return kResultFalse;
        info = ParameterInfo{};
        info.id = 0;
        info.defaultNormalizedValue = 0.5;
        info.flags = ParameterInfo::kCanAutomate;
        return kResultOk;
    }
    ParamValue getParamNormalized(ParamID id) override { return id == 0 ? mGain : 0.0; }
    tresult setParamNormalized(ParamID id, ParamValue value) override
    {
        if (id != 0)
            return kResultFalse;
        mGain = value;
        return kResultOk;
    }
    tresult process(ProcessData& data) override
    {
        if (IParameterChanges* changes = data.inputParameterChanges)
            for (int32 q = 0; q < changes->getParameterCount(); ++q) {
                IParamValueQueue* queue = changes->getParameterData(q);
                int32 offset = 0;
                if (queue && queue->getParameterId() == 0 && queue->getPointCount() > 0)
                    (void)queue->getPoint(queue->getPointCount() - 1, offset, mGain); // an index within the count
            }
        if (data.inputEvents)
            for (int32 i = 0; i < data.inputEvents->getEventCount(); ++i) {
                Event e{};
                if (data.inputEvents->getEvent(i, e) == kResultOk && e.type == Event::kNoteOnEvent)
                    mLevel = e.noteOn.velocity;
                ++mEvents;
            }
        for (int32 b = 0; b < data.numOutputs; ++b)
            for (int32 c = 0; c < data.outputs[b].numChannels; ++c)
                for (int32 s = 0; s < data.numSamples; ++s)
                    data.outputs[b].channelBuffers32[c][s] = mLevel;
        return kResultOk;
    }
    tresult getState(IBStream* state) override
    {
        int32 written = 0;
        return state && state->write(&mEvents, sizeof mEvents, &written) == kResultOk && written == 4 ? kResultOk
                                                                                                      : kResultFalse;
    }
    tresult setState(IBStream* state) override
    {
        int32 read = 0;
        const bool whole = state && state->read(&mEvents, sizeof mEvents, &read) == kResultOk && read == 4;
        // A naive plug-in: it asks its host to read its values again from
        // inside the host's call.
        if (IComponentHandler* handler = getComponentHandler())
            (void)handler->restartComponent(kParamValuesChanged); // what the host did is its own test's question
        return whole ? kResultOk : kResultFalse;
    }
    IPlugView* createView(FIDString name) override
    {
        return name && std::strcmp(name, ViewType::kEditor) == 0 ? new ProbeView() : nullptr;
    }

private:
    int32 mEvents = 0;
    float mLevel = 0.0f;
    ParamValue mGain = 0.5;  // parameter 0
};

FUnknown* createProbe(void*)
{
    return static_cast<IComponent*>(new ProbeEffect());
}

} // namespace

bool InitModule()
{
    ++gModuleEntries;
    return true;
}

bool DeinitModule()
{
    return true;
}

extern "C" __attribute__((visibility("default"))) IPluginFactory* GetPluginFactory()
{
    static CPluginFactory* factory = [] {
        PFactoryInfo info{};
        std::strcpy(info.vendor, "Talvo Probe");
        info.flags = PFactoryInfo::kUnicode;
        auto* made = new CPluginFactory(info);
        PClassInfo2 probe{};
        std::memcpy(probe.cid, kProbeClass.bytes, 16);
        probe.cardinality = PClassInfo::kManyInstances;
        std::strcpy(probe.category, kVstAudioEffectClass);
        std::strcpy(probe.name, "Probe Synth");
        std::strcpy(probe.subCategories, "Instrument");
        platform::test::RequireStep(made->registerClass(&probe, createProbe), "registerClass");
        return made;
    }();
    static bool first = true;
    if (!first)
        factory->addRef();
    first = false;
    return factory;
}

// How often the module was entered, for the test host's tests.
extern "C" __attribute__((visibility("default"))) int ProbeModuleEntries()
{
    return gModuleEntries;
}
