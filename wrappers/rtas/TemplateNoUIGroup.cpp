/*
 * Sets up the maker and product names of the group and builds one effect type for each row of a
 * stem table. The rows differ in ID and stem formats, while names, category, capabilities and the
 * process factory are shared. What varies by product comes from PlugInIdentity, so one table
 * serves differently configured cores.
 */
#include "wrappers/rtas/TemplateNoUIGroup.h"

#include "wrappers/rtas/PlugInIdentity.h"
#include "wrappers/rtas/TemplateNoUIProcessRTAS.h"

namespace {

constexpr int32_t kGroupCapability = 14;
constexpr int32_t kTypeCategory = 2048;
constexpr int32_t kTypeSetting = 6;
constexpr int32_t kTypeCapabilities[] = {8, 48, 30, 7};
constexpr int32_t kAuxOutputsCapability = 41;

struct TypeRow {
    OSType id;
    int32_t input, output;
};
constexpr TypeRow kTypes[] = {
    {kRtasTypeStereo, kRtasStemStereo, kRtasStemStereo},
    {kRtasTypeMono, kRtasStemMono, kRtasStemMono},
    {kRtasTypeMonoToStereo, kRtasStemMono, kRtasStemStereo},
};

} // namespace

CEffectGroup* NewTemplateNoUIGroup() { return new CTemplateNoUIGroup; }

CTemplateNoUIGroup::CTemplateNoUIGroup()
{
    DefineManufacturerNamesAndID(PlugInIdentity().manufacturerName, kRtasManufacturerID);
    DefinePlugInNamesAndVersion(PlugInIdentity().productName, 1);
    AddGestalt(kGroupCapability);
}

void CTemplateNoUIGroup::CreateEffectTypes()
{
    const SPlugInIdentity& identity = PlugInIdentity();
    // Without the flag the types are created with category 0.
    const int32_t category = (identity.flags & kIdentityCategory) ? kTypeCategory : 0;
    for (const TypeRow& row : kTypes) {
        auto* type = new CEffectTypeRTAS(row.id, identity.productID, category);
        type->DefineTypeNames(identity.productName);
        type->DefineSampleRateSupport(kTypeSetting);
        type->DefineStemFormats(row.input, row.output);
        for (int32_t code : kTypeCapabilities)
            type->AddGestalt(code);
        // The first two outputs are the main pair. An identity with 4 gets this capability, and
        // EffectInit then publishes (4 - 2) / 2 = 1 extra pair.
        if (identity.outputCount > 2)
            type->AddGestalt(kAuxOutputsCapability);
        type->DefineCreateProcess(NewTemplateNoUIProcessRTAS);
        AddEffectType(type);
    }
}
