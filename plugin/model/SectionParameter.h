#pragma once
// A named group of parameters: a section of a patch that the user can lock.
// A section whose value is 1 for a part is locked for that part.
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"

#include <vector>

class CMidiMessage;
class mmReads;

class CSectionParameterInstance : public CParameterInstance {
public:
    void addChild(CParameterInstance* child);
    const std::vector<CParameterInstance*>& getChildren() const { return mChildren; }

private:
    std::vector<CParameterInstance*> mChildren;
};

class CSectionParameter : public CParameter {
public:
    [[nodiscard]] CParameterInstance* createInstance() override;

    void addChild(CParameter* child);
    bool isActive(int part) const;
    // Writes the part's children into a dump of the message's template,
    // telling `reads` (may be null) each model value it read.
    void writeChildrenInto(int part, unsigned char* dump, CMidiMessage* message, mmReads* reads = nullptr);
};
