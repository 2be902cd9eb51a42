#pragma once
// The library's process group and effect types: who made the plug-in, what
// it is called, and the effect types it offers, each creating processes of
// its own.
#include "platform/rtas/RtasTypes.h"

#include <memory>
#include <string>
#include <vector>

class CEffectProcess;
typedef CEffectProcess* (*RtasProcessFactory)();

// An auxiliary output stem of a process.
class CAOSInfo {
public:
    CAOSInfo(int32_t kind, int32_t firstChannel, const char* name, int32_t flag);
    int32_t GetKind() const { return mKind; }
    int32_t GetFirstChannel() const { return mFirstChannel; }
    const std::string& GetName() const { return mName; }
    int32_t GetFlag() const { return mFlag; }
    // Channels the stem carries (kind 1: stereo).
    int32_t GetNumChannels() const { return mKind == 1 ? 2 : 1; }

private:
    int32_t mKind;
    int32_t mFirstChannel;
    std::string mName;
    int32_t mFlag;
};

class CEffectType {
public:
    CEffectType(OSType typeID, OSType productID, int32_t category);
    virtual ~CEffectType() = default;

    void DefineTypeNames(const char* names) { mNames = names ? names : ""; }
    void DefineSampleRateSupport(int32_t setting) { mSetting = setting; }
    void AddGestalt(int32_t code) { mCapabilities.push_back(code); }
    void DefineCreateProcess(RtasProcessFactory factory) { mFactory = factory; }

    OSType GetTypeID() const { return mTypeID; }
    OSType GetProductID() const { return mProductID; }
    int32_t GetCategory() const { return mCategory; }
    const std::string& GetTypeNames() const { return mNames; }
    int32_t GetSetting() const { return mSetting; }
    const std::vector<int32_t>& GetCapabilities() const { return mCapabilities; }
    virtual int32_t GetInputFormat() const = 0;
    virtual int32_t GetOutputFormat() const = 0;

    // A new process of this type, or null.
    [[nodiscard]] CEffectProcess* CreateProcess() const { return mFactory ? mFactory() : nullptr; }

private:
    OSType mTypeID, mProductID;
    int32_t mCategory;
    std::string mNames;
    int32_t mSetting = 0;
    std::vector<int32_t> mCapabilities;
    RtasProcessFactory mFactory = nullptr;
};

class CEffectTypeRTAS : public CEffectType {
public:
    CEffectTypeRTAS(OSType typeID, OSType productID, int32_t category) : CEffectType(typeID, productID, category) {}
    void DefineStemFormats(int32_t input, int32_t output)
    {
        mInput = input;
        mOutput = output;
    }
    int32_t GetInputFormat() const override { return mInput; }
    int32_t GetOutputFormat() const override { return mOutput; }

private:
    int32_t mInput = kRtasStemStereo, mOutput = kRtasStemStereo;
};

// Channels of a stem format.
inline int32_t RtasStemChannels(int32_t format) { return format == kRtasStemMono ? 1 : 2; }

class CEffectGroup {
public:
    CEffectGroup() = default;
    virtual ~CEffectGroup() = default;

    // The library's set-up of the group: lets it define its types.
    virtual void Initialize() { CreateEffectTypes(); }
    virtual void CreateEffectTypes() = 0;
    // Idle time for the group (the library does nothing with it).
    virtual void Idle(int32_t) {}

    void DefineManufacturerNamesAndID(const char* names, OSType id);
    void DefinePlugInNamesAndVersion(const char* names, int32_t version);
    void AddGestalt(int32_t code) { mCapability = code; }
    // The group owns the type.
    void AddEffectType(CEffectType* type) { mTypes.emplace_back(type); }

    int32_t GetNumTypes() const { return int32_t(mTypes.size()); }
    CEffectType* GetType(int32_t index) const
    {
        return index >= 0 && index < GetNumTypes() ? mTypes[size_t(index)].get() : nullptr;
    }
    const std::string& GetManufacturerName() const { return mManufacturer; }
    OSType GetManufacturerID() const { return mManufacturerID; }
    const std::string& GetPlugInName() const { return mPlugInName; }
    int32_t GetVersion() const { return mVersion; }
    int32_t GetCapability() const { return mCapability; }

private:
    std::vector<std::unique_ptr<CEffectType>> mTypes;
    std::string mManufacturer, mPlugInName;
    OSType mManufacturerID = 0;
    int32_t mVersion = 0;
    int32_t mCapability = 0;
};
