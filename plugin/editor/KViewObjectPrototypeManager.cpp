/*
 * Keeps a list of ready-made view objects whose positions match those of the control type table,
 * so finding a type in the table also finds its prototype. The constructor fills the list from the
 * table; reading XML and setPrototype then overwrite single entries in place, so the order holds
 * until destruction. The methods here check a position against the list before they use it.
 */
#include "plugin/editor/KViewObjectPrototypeManager.h"

#include "plugin/editor/EditorTables.h"

KViewObjectPrototypeManager::KViewObjectPrototypeManager()
{
    const CTextValueTable& types = ControlTypeTable();
    for (size_t i = 0; i < types.size(); ++i) {
        auto prototype = std::make_unique<KViewPrototype>();
        const std::string type = types.textAt(static_cast<int64_t>(i));
        // The object starts as a "Knob"; setting "Type" makes it this entry's type and updates the
        // type's properties with it.
        prototype->setStringProperty("Type", type);
        prototype->setStringProperty("Name", type);
        prototype->setRectProperty("Size", KRect{0, 0, 40, 40});
        mPrototypes.push_back(std::move(prototype));
    }
}

KViewObjectPrototypeManager::~KViewObjectPrototypeManager()
{
    while (!mPrototypes.empty())
        mPrototypes.pop_back();
}

void KViewObjectPrototypeManager::readFromXML(xmlNodePtr root)
{
    xmlNodePtr element = findXMLChild(root, "Prototypes");
    if (!element)
        return;
    KViewPrototype scratch;
    for (xmlNodePtr node = element->children; node; node = node->next) {
        if (!scratch.readFromXML(node))
            continue;
        int64_t position = 0;
        // Elements are matched by type, not by their place in the XML: the later of two elements
        // of one type wins, and a type without an element keeps its prototype.
        if (ControlTypeTable().findIndex(scratch.getType(), position) && position >= 0 &&
            static_cast<size_t>(position) < mPrototypes.size())
            mPrototypes[static_cast<size_t>(position)]->copyFrom(scratch);
    }
}

void KViewObjectPrototypeManager::writeToXML(xmlNodePtr root)
{
    xmlNodePtr element = findOrAddXMLChild(root, "Prototypes");
    if (!element)
        return;
    for (auto& prototype : mPrototypes)
        prototype->writeChild(element);
}

void KViewObjectPrototypeManager::applyPrototype(KViewObject* object, int64_t type)
{
    if (!object || type < 0 || static_cast<size_t>(type) >= ControlTypeTable().size())
        return;
    // The argument is a type value, while the list is ordered by table position, so it is
    // translated first.
    const int64_t position = ControlTypeTable().indexOf(type);
    if (position < 0 || static_cast<size_t>(position) >= mPrototypes.size())
        return;
    object->copyFrom(*mPrototypes[static_cast<size_t>(position)]);
}

void KViewObjectPrototypeManager::setPrototype(KViewObject* object)
{
    int64_t position = 0;
    if (!object || !ControlTypeTable().findIndex(object->getType(), position) || position < 0 ||
        static_cast<size_t>(position) >= mPrototypes.size())
        return;
    KViewPrototype& prototype = *mPrototypes[static_cast<size_t>(position)];
    prototype.copyFrom(*object);
    const KRect size = prototype.getRectProperty("Size");
    // Only the extent is kept: a size of {10, 20, 50, 80} becomes {0, 0, 40, 60}.
    prototype.setRectProperty("Size", KRect{0, 0, size.right - size.left, size.bottom - size.top});
}
