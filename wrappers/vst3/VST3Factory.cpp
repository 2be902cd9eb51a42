// The module's entry points: InitModule and DeinitModule (called by the
// kit's bundle and module entry and exit) and the exported factory.
#include "platform/vst3/CPluginFactory.h"
#include "platform/vst3/ModuleEntry.h"
#include "wrappers/vst3/ClassInfos.h"
#include "wrappers/vst3/VST3Wrapper.h"

#include <mutex>
#include "platform/system/Log.h"

using namespace Steinberg;

namespace {
// The module's factory: made by the first GetPluginFactory after the module
// was entered, keeping one reference of its own until the module's exit.
std::mutex gFactoryLock;
CPluginFactory* gFactory = nullptr;
} // namespace

bool InitModule()
{
    vst3wrapper::SetupClassInfos();
    return true;
}

bool DeinitModule()
{
    std::lock_guard lock(gFactoryLock);
    if (gFactory)
        gFactory->release();
    gFactory = nullptr;
    return true;
}

extern "C" __attribute__((visibility("default"))) IPluginFactory* GetPluginFactory()
{
    static const PFactoryInfo info = vst3wrapper::factoryInfo();
    std::lock_guard lock(gFactoryLock);
    if (!gFactory) {
        if (!vst3wrapper::classInfosReady())
            vst3wrapper::SetupClassInfos();
        gFactory = new CPluginFactory(info);
        platform::log::LogIfFailed(gFactory->registerClass(&vst3wrapper::classInfo(0), VST3Wrapper::createInstance), "registerClass");
        platform::log::LogIfFailed(gFactory->registerClass(&vst3wrapper::classInfo(1), VST3Wrapper::createInstanceVariant1), "registerClass");
    }
    // One reference for the caller.
    gFactory->addRef();
    return gFactory;
}
