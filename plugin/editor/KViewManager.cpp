/*
 * Keeps the layout's view objects in a registry ordered by parameter, which owns them and gives
 * the order of each walk, and in a second one by condition, which only refers to them. readViews
 * turns layout elements into registered objects, createViews builds their controls and nests them,
 * and updateViews carries the model's state for a part into the controls. destroyViews takes the
 * controls down and leaves the objects, ready to be built again, while clear deletes the objects
 * too. The remote model has to be set before the layout is read, because the registry keys are
 * looked up in it.
 */
#include "plugin/editor/KViewManager.h"
#include "plugin/util/StepLog.h"

#include "plugin/editor/KControlEx.h"
#include "plugin/editor/KEditorServices.h"
#include "plugin/editor/KRemoteModel.h"
#include "plugin/editor/KViewTypeRows.h"
#include "plugin/model/Condition.h"
#include "plugin/model/Parameter.h"
#include "plugin/model/ParameterInstance.h"
#include "plugin/util/DebugLog.h"
#include "platform/vstgui/CControl.h"
#include "platform/vstgui/CFrame.h"

#include <algorithm>
#include <vector>

namespace {

// The types whose controls bind their parameters themselves.
const char* const kSeveralParameterTypes[] = {
    "PatchBrowser", "RemoteBrowser", "OscClassicShape", "OscHypersawShape", "ADSTREnvelope", "LP4Response",
    "HP4Response",  "BP4Response",   "BS4Response",     "ArpEdit",          "VUSlider",
};

// Searches by object and not by key, since the object's property may have changed after it was
// entered. One entry goes and the object itself is not deleted; an object that is not entered
// changes nothing.
template <class Registry>
void EraseFirst(Registry& registry, KViewObject* object)
{
    auto it = std::find_if(registry.begin(), registry.end(), [&](const auto& entry) { return entry.second == object; });
    if (it != registry.end())
        registry.erase(it);
}

} // namespace

KViewManager::KViewManager() : mPrototypes(std::make_unique<KViewObjectPrototypeManager>()) {}

KViewManager::~KViewManager()
{
    KViewManager::clear();
}

void KViewManager::clear()
{
    // The controls go while both registries and the objects are still whole.
    destroyViews();
    // The entries move to a local map first, so the registry is already empty while the objects
    // are deleted and a lookup made meanwhile finds nothing.
    ParameterRegistry objects;
    objects.swap(mParameterRegistry);
    mConditionRegistry.clear();
    for (auto& entry : objects)
        delete entry.second;
    mViewsRead = false;
}

bool KViewManager::isBoundToSeveral(const KViewObject& object) const
{
    const std::string type = object.getType();
    return std::any_of(std::begin(kSeveralParameterTypes), std::end(kSeveralParameterTypes),
                       [&](const char* t) { return type == t; });
}

void KViewManager::registerViewObject(KViewObject* object, bool replace)
{
    if (!object || !mRemote)
        return;
    // An object must have one entry at most, as clear() deletes once per entry. A caller that
    // registers an object again, after its parameter changed for instance, has to pass replace.
    if (replace)
        EraseFirst(mParameterRegistry, object);
    const std::string path = object->getStringProperty("Parameter");
    // A "VUSlider" goes under null even when its Parameter property names one, so findByParameter
    // does not return it for that parameter.
    CParameter* key = isBoundToSeveral(*object) || path.empty() ? nullptr : mRemote->getParameter(path);
    mParameterRegistry.insert({key, object}); // after the entries of an equal key
}

KViewManager::ParameterRange KViewManager::findByParameter(CParameter* parameter) const
{
    return mParameterRegistry.equal_range(parameter);
}

KViewObject* KViewManager::findViewObject(const CView* view) const
{
    // Objects whose control is not built hold a null view, so a null argument would match the
    // first of them.
    if (!view)
        return nullptr;
    for (const auto& entry : mParameterRegistry)
        if (entry.second->getView() == view)
            return entry.second;
    return nullptr;
}

void KViewManager::eraseObject(KViewObject* object)
{
    // Deleting a child takes it out of its parent, so child 0 is another object on each turn and
    // the loop ends when none is left. The children go first, while their parent still exists.
    while (object->getChildCount() > 0)
        eraseObject(static_cast<KViewObject*>(object->getChild(0)));
    EraseFirst(mParameterRegistry, object);
    unregisterCondition(object);
    delete object; // removes its view from the container, and itself from its parent
}

void KViewManager::removeView(CView* view)
{
    if (KViewObject* object = findViewObject(view))
        eraseObject(object);
}

void KViewManager::createViews(CFrame* frame, CControlListener* controlListener, KRemoteModel* remote,
                               CNotificationListener* listener)
{
    KEditorServices* editor = EditorServicesOf(frame);
    KBitmapManager* skin = editor ? editor->getBitmapManager() : nullptr;
    for (auto& entry : mParameterRegistry)
        if (CView* view = entry.second->createView(frame, controlListener, remote, listener, skin))
            view->forget(); // the object keeps its own reference
    // Nesting needs a pass of its own: the registry is ordered by parameter, so a child can come
    // before its parent, whose container would not exist yet.
    for (auto& entry : mParameterRegistry) {
        KViewObject* object = entry.second;
        CView* view = object->getView();
        if (!view)
            continue;
        // An object without a parent goes into the frame. One whose parent has no container view
        // is built but added nowhere.
        auto* parent = static_cast<KViewObject*>(object->getParent());
        if (!parent) {
            if (frame)
                debugIfFailed(frame->addView(view), "addView");
        } else if (auto* container = dynamic_cast<CViewContainer*>(parent->getView())) {
            debugIfFailed(container->addView(view), "addView");
        }
    }
}

void KViewManager::destroyViews()
{
    // destroyView also takes down the nested objects' controls; when the walk reaches such an
    // object later, its pointers are null and the call does nothing.
    for (auto& entry : mParameterRegistry)
        entry.second->destroyView();
}

KViewManager::ConditionRange KViewManager::findByCondition(CCondition* condition) const
{
    return mConditionRegistry.equal_range(condition);
}

void KViewManager::registerCondition(KViewObject* object)
{
    if (!object)
        return;
    // The old entry goes first, so an object has one condition entry at most, and none once its
    // property is empty.
    unregisterCondition(object);
    const std::string name = object->getStringProperty("Condition");
    CCondition* condition = mRemote && !name.empty() ? mRemote->getCondition(name) : nullptr;
    if (condition)
        mConditionRegistry.insert({condition, object});
}

void KViewManager::unregisterCondition(KViewObject* object)
{
    if (object)
        EraseFirst(mConditionRegistry, object);
}

void KViewManager::updateViews(int part)
{
    // The objects are listed before the first refresh, so no iterator into the registry is held
    // while the controls are being set.
    const std::vector<KViewObject*> objects = [&] {
        std::vector<KViewObject*> list;
        for (const auto& entry : mParameterRegistry)
            list.push_back(entry.second);
        return list;
    }();
    for (KViewObject* object : objects)
        updateView(*object, part);
}

void KViewManager::updateView(KViewObject& object, int panelPart)
{
    const KViewTypeRows& rows = KViewTypeRows::shared();
    KControlEx* control = object.getControl();
    CView* view = object.getView();
    if (!control || !view)
        return;
    // With panelPart 3, a control of part -1 shows part 3 and a control of part 5 stays on part 5.
    const int p = control->getPart() == -1 ? panelPart : control->getPart();
    if (CCondition* condition = control->getCondition())
        if (CConditionInstance* instance = condition->getInstance(p))
            control->setVisible(instance->evaluate());
    // Asked after the visibility was set, since hiding a control ends its press and can close the
    // edit; its values are then refreshed in this same call.
    const bool editing = !control->boundEdits().empty();
    if (editing)
        control->boundEdits().missRefresh();
    CParameter* parameter = control->getParameter();
    auto* kitControl = dynamic_cast<CControl*>(view);
    // A control with an edit open stays as its edit's part has it: the
    // values it drags on from, its enabled state, default and step (a text
    // slider's drag would change its scale midway on a part of another
    // range); the edit's end shows the part it stands for then. Only its
    // visibility follows at once (hidden, its press ends).
    if (parameter && kitControl && view->isTypeOf("CControl") && !editing) {
        KViewRefresh refresh{object, *control, *view, p};
        if (const KViewTypeRows::Refresh* row = rows.valueRefresh.find(*view))
            (*row)(refresh);
        else
            kitControl->setValue(parameter->getNormalizedValue(p));
        const bool enabled = parameter->isEnabled(p);
        if (enabled != view->getMouseEnabled()) {
            // The layout has the last word: a control it disables stays disabled when the
            // parameter is enabled.
            const bool state = enabled && object.getBoolProperty("Enabled");
            view->setMouseEnabled(state);
            control->setEnabled(state);
            view->setDirty(true);
        }
        kitControl->setDefaultValue(parameter->getNormalizedDefault(p));
        CParameterInstance* instance = parameter->getInstance(p);
        // The range belongs to the part's instance, so the wheel step is set anew on each refresh:
        // a range of 127 gives 1/127 of the travel per step, and no range gives the whole travel.
        const float range = instance ? instance->getRange() : 0.f;
        kitControl->setWheelInc(range > 0 ? 1.f / range : 1.f);
    }
    // These rows need no single parameter, so they also serve the controls registered under null.
    if (const KViewTypeRows::Refresh* row = rows.multiRefresh.find(*view); row && !editing) {
        KViewRefresh refresh{object, *control, *view, p};
        (*row)(refresh);
    }
}

void KViewManager::readViewsOnce(xmlNodePtr frameElement)
{
    if (mViewsRead)
        return;
    // The flag is set whatever this read kept, so the element and the remote model have to be
    // there at the first call; only clear() lets the layout be read again.
    readViews(frameElement, nullptr);
    mViewsRead = true;
}

void KViewManager::writeToXML(xmlNodePtr frameElement)
{
    writeChildren(frameElement, nullptr);
}

void KViewManager::readViews(xmlNodePtr element, KViewObject* parent)
{
    if (!element)
        return;
    for (xmlNodePtr node = element->children; node; node = node->next) {
        auto object = std::make_unique<KViewPrototype>();
        // A refused node is skipped together with everything nested in it.
        if (!object->readFromXML(node))
            continue;
        if (!mRemote) {
            // Only registered objects are owned: without a remote model an
            // object would be lost, so it is not kept.
            debug("KViewManager: no remote model, layout element '%s' not kept\n", object->getType().c_str());
            continue;
        }
        // From here the registry owns the object. Its properties are read by now, which both
        // registrations need for their keys, and the parent is set before the nested elements are
        // read.
        KViewPrototype* kept = object.release();
        kept->setParent(parent);
        registerViewObject(kept, false);
        registerCondition(kept);
        readViews(node, kept);
    }
}

void KViewManager::writeChildren(xmlNodePtr element, KViewObject* parent)
{
    if (!element)
        return;
    // Each level walks the whole registry for the objects of one parent, null standing for the top
    // level. Siblings therefore come out in registry order, which can differ from the order they
    // were read in.
    for (auto& entry : mParameterRegistry) {
        if (entry.second->getParent() != parent)
            continue;
        xmlNodePtr child = entry.second->writeChild(element);
        writeChildren(child, entry.second);
    }
}
