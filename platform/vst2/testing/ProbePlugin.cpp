// A small VST 2 plug-in built on the interface's base classes, loaded by the
// test host's own tests. It exports every entry point the host knows, each
// marking the effect it makes (unique ID 'Prb' + a digit), and shows in its
// output what the host gave it: output 0 carries the number of events of the
// last list, output 1 the host's quarter-note position, or -1 on the
// creating thread (as an offline bounce). It reports as a careless plug-in
// would: a state's first byte as parameter 0 from inside setChunk, and at
// each idle parameter 1 as it holds it and parameter 2 as 0.25.
#include "platform/vst2/AudioEffectX.h"

#include <pthread.h>

#include <stdexcept>

namespace {

class CProbeEffect : public AudioEffectX {
public:
    CProbeEffect(audioMasterCallback host, VstInt32 variant)
        : AudioEffectX(host, 1, 3), mCreator(pthread_self())
    {
        if (variant == 9) {
            throw std::runtime_error("probe: refused variant");
        }
        setUniqueID(CCONST('P', 'r', 'b', static_cast<char>('0' + variant)));
        setNumInputs(0);
        setNumOutputs(2);
        isSynth();
        canProcessReplacing();
        programsAreChunks();
    }
    void processReplacing(float**, float** outputs, VstInt32 frames) override
    {
        const bool creator = pthread_equal(pthread_self(), mCreator) != 0;
        float position = -1.0f;
        if (!creator) {
            VstTimeInfo* info = getTimeInfo(kVstPpqPosValid);
            position = info != nullptr ? static_cast<float>(info->ppqPos) : -2.0f;
        }
        for (VstInt32 i = 0; i < frames; ++i) {
            outputs[0][i] = static_cast<float>(mEvents);
            outputs[1][i] = position;
        }
    }
    VstInt32 processEvents(VstEvents* events) override
    {
        mEvents = events->numEvents;
        return 1;
    }
    void setParameter(VstInt32 index, float value) override
    {
        if (index >= 0 && index < 3) {
            mParameters[index] = value;
        }
    }
    float getParameter(VstInt32 index) override { return index >= 0 && index < 3 ? mParameters[index] : 0.0f; }
    VstInt32 getChunk(void** data, bool) override
    {
        mChunk = static_cast<unsigned char>(mParameters[0] * 255.0f);
        *data = &mChunk;
        return 1;
    }
    VstInt32 setChunk(void* data, VstInt32 size, bool) override
    {
        if (data != nullptr && size > 0) {
            setParameterAutomated(0, static_cast<float>(*static_cast<unsigned char*>(data)) / 255.0f);
        }
        return size;
    }
    VstInt32 fxIdle() override
    {
        setParameterAutomated(1, mParameters[1]);
        setParameterAutomated(2, 0.25f);
        return 1;
    }

private:
    pthread_t mCreator;
    VstInt32 mEvents = 0;
    float mParameters[3] = {};
    unsigned char mChunk = 0;
};

AEffect* make(audioMasterCallback host, VstInt32 variant, bool askVersion)
{
    if (askVersion && host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
        return nullptr;
    }
    try {
        return (new CProbeEffect(host, variant))->getAeffect();
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host) { return make(host, 0, true); }

__attribute__((visibility("default"))) AEffect* main_macho(audioMasterCallback host) { return make(host, 1, true); }

// The name older Linux plug-ins export.
__attribute__((visibility("default"))) AEffect* main_plugin(audioMasterCallback host) __asm__("main");
AEffect* main_plugin(audioMasterCallback host) { return make(host, 2, true); }

__attribute__((visibility("default"))) AEffect* VSTPluginMainEx(audioMasterCallback host, VstInt32 variant)
{
    return make(host, variant, true);
}

__attribute__((visibility("default"))) void* CreateCVSTPlugInEx(audioMasterCallback host, VstInt32 variant)
{
    try {
        return static_cast<AudioEffectX*>(new CProbeEffect(host, variant));
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // extern "C"
