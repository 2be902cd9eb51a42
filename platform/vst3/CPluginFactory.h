#pragma once
// The kit's plug-in factory: the module's factory information and its
// registered classes, each made by a creator function.
#include "platform/vst3/FObject.h"

#include <vector>

namespace Steinberg {

class CPluginFactory : public FObject, public IPluginFactory2 {
public:
    using CreateFunction = FUnknown* (*)(void* context);

    explicit CPluginFactory(const PFactoryInfo& info);

    // Adds a class; false for a null record or creator.
    [[nodiscard]] bool registerClass(const PClassInfo2* info, CreateFunction create, void* context = nullptr);

    [[nodiscard]] tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return FObject::addRef(); }
    uint32 release() override { return FObject::release(); }

    [[nodiscard]] tresult getFactoryInfo(PFactoryInfo* info) override;
    int32 countClasses() override;
    [[nodiscard]] tresult getClassInfo(int32 index, PClassInfo* info) override;
    // Makes the class's object and answers the asked interface of it.
    [[nodiscard]] tresult createInstance(FIDString cid, FIDString iid, void** obj) override;
    [[nodiscard]] tresult getClassInfo2(int32 index, PClassInfo2* info) override;

private:
    struct Entry {
        PClassInfo2 info;
        CreateFunction create;
        void* context;
    };
    PFactoryInfo mInfo;
    std::vector<Entry> mClasses;
};

} // namespace Steinberg
