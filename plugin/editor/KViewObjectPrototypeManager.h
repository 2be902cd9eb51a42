#pragma once
// One prototype view object per control type, in the order of the "Control
// Type Table": the layout editor starts new objects from them and can make
// an edited object the prototype of its type. Kept in the layout's
// "Prototypes" element.
#include "plugin/editor/KViewObject.h"

#include <memory>
#include <vector>

class KViewObjectPrototypeManager {
public:
    // Each prototype named after its type, sized 40 x 40 at the origin.
    KViewObjectPrototypeManager();
    virtual ~KViewObjectPrototypeManager();
    KViewObjectPrototypeManager(const KViewObjectPrototypeManager&) = delete;
    KViewObjectPrototypeManager& operator=(const KViewObjectPrototypeManager&) = delete;

    // Reads the root's "Prototypes" element; children that are no control
    // type are skipped.
    virtual void readFromXML(xmlNodePtr root);
    virtual void writeToXML(xmlNodePtr root);
    // Copies the prototype of the type value into the object.
    virtual void applyPrototype(KViewObject* object, int64_t type);
    // Makes the object the prototype of its type, moved to the origin.
    virtual void setPrototype(KViewObject* object);

    size_t size() const { return mPrototypes.size(); }
    const KViewPrototype& prototypeAt(size_t position) const { return *mPrototypes[position]; }

private:
    std::vector<std::unique_ptr<KViewPrototype>> mPrototypes;
};
