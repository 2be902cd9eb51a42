#pragma once
// The view objects of one plug-in instance: read from the layout's Frame
// element, written back, registered by the parameter and the condition they
// are bound to, built into the editor's frame and nested, brought to their
// parameters' state for a part, and destroyed. It owns the view objects.
//
// Both registries are ordered by key (objects without a parameter first)
// and keep equal keys in the order of registration; building, refreshing,
// writing and destroying walk the parameter registry in that order.
#include "plugin/editor/KViewObjectPrototypeManager.h"

#include <map>
#include <memory>
#include <utility>

class CCondition;
class CControlListener;
class CFrame;
class CNotificationListener;
class CParameter;
class CView;
class KRemoteModel;

class KViewManager {
public:
    using ParameterRegistry = std::multimap<CParameter*, KViewObject*>;
    using ConditionRegistry = std::multimap<CCondition*, KViewObject*>;
    using ParameterRange = std::pair<ParameterRegistry::const_iterator, ParameterRegistry::const_iterator>;
    using ConditionRange = std::pair<ConditionRegistry::const_iterator, ConditionRegistry::const_iterator>;

    KViewManager();
    virtual ~KViewManager();
    KViewManager(const KViewManager&) = delete;
    KViewManager& operator=(const KViewManager&) = delete;

    // Destroys the controls and deletes every view object.
    virtual void clear();
    virtual void setRemoteDevice(KRemoteModel* remote) { mRemote = remote; }
    // Takes the object over (keyed by its parameter; the types bound to
    // several parameters under null). Nothing without a remote model.
    virtual void registerViewObject(KViewObject* object, bool replace);
    virtual ParameterRange findByParameter(CParameter* parameter) const;
    virtual KViewObject* findViewObject(const CView* view) const;
    // Deletes the object holding the view and every object nested in it.
    virtual void removeView(CView* view);
    // Builds every control, then adds each to its parent's container (the
    // frame at the top). The skin is the frame's editor's.
    virtual void createViews(CFrame* frame, CControlListener* controlListener, KRemoteModel* remote,
                             CNotificationListener* listener);
    virtual void destroyViews();
    virtual ConditionRange findByCondition(CCondition* condition) const;
    virtual void registerCondition(KViewObject* object);
    virtual void unregisterCondition(KViewObject* object);
    // Brings every control to its parameter's and condition's state for its
    // part (the given one for controls of part -1).
    virtual void updateViews(int part);
    // One view object's control brought to its part (-1: panelPart) in the
    // same way. A control with an edit open keeps its values (they are
    // noted as missed for the edit's end).
    virtual void updateView(KViewObject& object, int panelPart);
    virtual void readViewsOnce(xmlNodePtr frameElement);
    virtual void writeToXML(xmlNodePtr frameElement);
    virtual KViewObjectPrototypeManager* getPrototypeManager() const { return mPrototypes.get(); }
    virtual void readViews(xmlNodePtr element, KViewObject* parent);
    virtual void writeChildren(xmlNodePtr element, KViewObject* parent);

    const ParameterRegistry& parameterRegistry() const { return mParameterRegistry; }

private:
    bool isBoundToSeveral(const KViewObject& object) const;
    void eraseObject(KViewObject* object);

    KRemoteModel* mRemote = nullptr;
    std::unique_ptr<KViewObjectPrototypeManager> mPrototypes;
    ParameterRegistry mParameterRegistry;
    ConditionRegistry mConditionRegistry;
    bool mViewsRead = false;
};
