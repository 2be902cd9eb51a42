#pragma once
// The RTAS file's process group: the maker, the plug-in's name and its
// three effect types ('ster', 'mono', 'mtos'), each creating RTAS processes.
#include "platform/rtas/EffectGroup.h"

class CTemplateNoUIGroup : public CEffectGroup {
public:
    CTemplateNoUIGroup();
    void CreateEffectTypes() override;
};

CEffectGroup* NewTemplateNoUIGroup();
